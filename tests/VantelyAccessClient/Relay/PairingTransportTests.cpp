// The pairing transport against hostile HTTP servers (Python's http.server)
// on loopback. Its whole flow against the service is an integration test.

#include <gtest/gtest.h>

#include "VantelyAccessClient/Relay/PairingTransport.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "tests/VantelyAccessClient/Relay/ServiceCommandClientTesting.hpp"

namespace vantely {
namespace {

/// A bootstrap command whose canonical JSON is exactly `size` bytes.
PairingCommand commandOfSize(std::size_t size) {
    // The letter n needs no escaping in JSON, so each one adds exactly one byte. The other fields
    // have the same values on each call and do not change the size.
    auto bootstrap = [](std::size_t nameLength) {
        GroupGenesis genesis{UUID(), PairingDevice{UUID(), std::string(nameLength, 'n'), PairingDevice::Kind::mac,
                                                   Bytes(65, 4)},
                             UUID(), 0};
        return PairingCommand{PairingCommand::Bootstrap{SignedPairing<GroupGenesis>{genesis, UUID(), Bytes(70, 1)}}};
    };
    std::size_t bare = PairingCrypto::canonicalJSON(bootstrap(0)).size();
    // If the bare command took 600 bytes, a size of 1000 would give a name of 400 letters. The
    // size must not be below the bare one, or the unsigned subtraction wraps.
    return bootstrap(size - bare);
}

using PairingTransportTest = testing::ServiceCommandClientTest<PairingTransport, PairingCommand, PairingReply>;

TEST(PairingOriginTest, OnlyTheServiceOverHTTPSOrALoopbackHostWhenAllowedIsAnOrigin) {
    testing::PeerThread thread;
    for (const auto& c : testing::serviceBaseCases()) {
        SCOPED_TRACE(c.url);
        // The parsed URL is dereferenced unchecked, so each case must hold a URL that parses; the
        // refusal under test comes from live.
        auto build = [&] { PairingTransport::live(*URL::parse(c.url), c.allowLocalHTTP, thread.executor()); };
        EXPECT_EQ(testing::verdictOn(build), c.accepted ? "accepted" : "invalidLink");
    }
}

TEST_F(PairingTransportTest, HostileAnswersFailAsTheirKindAndAreRecordedWithTheirStatus) {
    expectHostileAnswersFailAsTheirKind(PairingCommand{PairingCommand::Inspect{UUID::random()}}, "/v1/pairing",
                                        AccessDiagnosticEvent::Stage::pairingRequest, PairingReply{PairingReply::Ok{}},
                                        PairingReply{PairingReply::Failure{PairingError::denied}});
}

TEST_F(PairingTransportTest, ACommandOverItsBoundIsNeverSent) {
    // The builder itself is passed, so the shared check can ask for commands of the sizes it needs
    // around the bound.
    expectCommandsBoundedBeforeSending(commandOfSize, PairingTransport::maximumCommandBytes, "/v1/pairing",
                                       PairingReply{PairingReply::Ok{}});
}

}  // namespace
}  // namespace vantely
