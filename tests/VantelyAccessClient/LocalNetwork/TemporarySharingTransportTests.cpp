// The sharing transport against hostile HTTP servers (Python's http.server)
// on loopback. Its flow against the service is an integration test.

#include <gtest/gtest.h>

#include "VantelyAccessClient/LocalNetwork/TemporarySharingTransport.hpp"
#include "tests/VantelyAccessClient/Relay/ServiceCommandClientTesting.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely {
namespace {

/// A publish command whose canonical JSON is exactly `size` bytes.
TemporarySharingCommand publishOfSize(std::size_t size) {
    // Only the name changes between calls, and each 'n' is a single unescaped byte in JSON, so one
    // more letter makes the command exactly one byte longer. The ids, the window of 0 to 600, the
    // 65 key bytes and the 70 signature bytes stay fixed.
    auto publish = [](std::size_t nameLength) {
        PairingDevice host{UUID(), std::string(nameLength, 'n'), PairingDevice::Kind::mac, Bytes(65, 4)};
        SignedPairing<TemporaryInvitation> invitation{TemporaryInvitation::make(UUID(), host, 0, 600), UUID(),
                                                      Bytes(70, 1)};
        return TemporarySharingCommand{TemporarySharingCommand::Publish{invitation}};
    };
    // Measured with an empty name, so the quotes around it are already counted.
    std::size_t bare = coding::canonicalJSON(publish(0)).size();
    // If the bare command took 700 bytes, a size of 1000 would give a name of 300 letters. The
    // subtraction is unsigned, so `size` must be at least the bare length or it wraps to a huge
    // name.
    return publish(size - bare);
}

using SharingTransportTest =
    testing::ServiceCommandClientTest<TemporarySharingTransport, TemporarySharingCommand, TemporarySharingReply>;

const TemporarySharingReply ok{TemporarySharingReply::Ok{}};

TEST(SharingServiceURLTest, OnlyTheServiceOverHTTPSOrALoopbackHostWhenAllowedIsTheService) {
    testing::PeerThread thread;
    for (const auto& c : testing::serviceBaseCases()) {
        SCOPED_TRACE(c.url);
        // The transport is dropped at once, as only whether live() throws matters here.
        auto build = [&] {
            TemporarySharingTransport::live(*URL::parse(c.url), c.allowLocalHTTP, thread.executor());
        };
        EXPECT_EQ(testing::verdictOn(build), c.accepted ? "accepted" : "invalidLink");
    }
}

TEST_F(SharingTransportTest, HostileAnswersFailAsTheirKindAndAreRecordedWithTheirStatus) {
    expectHostileAnswersFailAsTheirKind(TemporarySharingCommand{TemporarySharingCommand::Inspect{UUID::random()}},
                                        "/v1/sharing", AccessDiagnosticEvent::Stage::temporaryRequest, ok,
                                        TemporarySharingReply{TemporarySharingReply::Failure{PairingError::denied}});
}

TEST_F(SharingTransportTest, ACommandOverItsBoundIsNeverSent) {
    // The builder is passed as a function, so the shared check picks the sizes around the bound
    // itself.
    expectCommandsBoundedBeforeSending(publishOfSize, TemporarySharingTransport::maximumCommandBytes, "/v1/sharing",
                                       ok);
}

TEST_F(SharingTransportTest, AnInvitationReplyIsReturnedWhole) {
    auto host = testing::TestDevice::make("Sharing Mac");
    auto invitation = host.sign(TemporaryInvitation::make(UUID::random(), host.device, 1'800'000'000, 1'800'000'600));
    auto answer = replyFile(TemporarySharingReply{TemporarySharingReply::Invitation{invitation}});
    testing::HTTPPeer peer(directory_, {"--body-file", answer});
    TemporarySharingCommand inspect{TemporarySharingCommand::Inspect{invitation.payload.id}};
    // The reply needs a name of its own, because `inspected` points into it.
    auto reply = testing::awaitOn(thread_.executor(), transportTo(peer).send(inspect));
    const auto* inspected = std::get_if<TemporarySharingReply::Invitation>(&reply.value);
    ASSERT_NE(inspected, nullptr);
    // Comparing canonical JSON covers the signature and signer along with the payload, so a field
    // lost in decoding shows up.
    EXPECT_EQ(coding::canonicalJSON(inspected->value), coding::canonicalJSON(invitation));
}

}  // namespace
}  // namespace vantely
