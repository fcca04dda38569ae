// What a control connection accepts at creation, before it connects anything.

#include <gtest/gtest.h>

#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/VantelyAccessClient/Relay/HostControlConnectionTesting.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using testing::HostControlHarness;

TEST(HostControlConnectionCreate, OnlyAControlShardOfTheServiceOrOfALoopbackServiceIsAccepted) {
    HostControlHarness host;
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"wss://access.vantely.app/v3/control/0", true},
        {"wss://access.vantely.app:443/v3/control/3", true},
        {"ws://localhost:8080/v3/control/1", true},
        {"ws://localhost:1/v3/control/2", true},
        {"ws://127.0.0.1:65535/v3/control/0", true},
        {"ws://[::1]:9000/v3/control/3", true},
        {"wss://access.vantely.app/v3/control/4", false},
        {"wss://access.vantely.app/v3/control/00", false},
        {"wss://access.vantely.app/v3/control/", false},
        {"wss://access.vantely.app/v3/control/0/", false},
        {"wss://access.vantely.app/v3/relay/0", false},
        {"wss://access.vantely.app/v3/control/0?shard=1", false},
        {"wss://access.vantely.app/v3/control/0?", false},
        {"wss://access.vantely.app/v3/control/0#top", false},
        {"wss://user@access.vantely.app/v3/control/0", false},
        {"wss://user:secret@access.vantely.app/v3/control/0", false},
        {"wss://access.vantely.app:8443/v3/control/0", false},
        {"wss://other.vantely.app/v3/control/0", false},
        {"ws://access.vantely.app/v3/control/0", false},
        {"ws://192.168.1.2:8080/v3/control/0", false},
        {"https://access.vantely.app/v3/control/0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto refusal = testing::failureCaseOf<PairingError>([&] { host.connect(c.url); });
        EXPECT_EQ(refusal, c.accepted ? std::nullopt : std::optional(PairingError::invalidLink));
    }
}

TEST(HostControlConnectionCreate, OnlyAnOpenRequestRegisters) {
    HostControlHarness host;
    const auto& device = host.device();
    RendezvousRequest heartbeat{host.route(),
                                device.device,
                                RendezvousRequest::Heartbeat{host.leaseID, 1, {}},
                                HostControlHarness::fixedNow,
                                UUID::random(),
                                std::nullopt,
                                std::nullopt};
    auto refusal = testing::failureCaseOf<PairingError>([&] {
        HostControlConnection::create(*URL::parse("ws://localhost:8080/v3/control/0"), device.sign(heartbeat),
                                      device.signer(), nullptr, nullptr, host.candidates.source(), host.options());
    });
    EXPECT_EQ(refusal, PairingError::invalidLink);
}

}  // namespace
}  // namespace vantely
