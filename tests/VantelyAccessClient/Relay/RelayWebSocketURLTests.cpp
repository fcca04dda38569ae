// Which relay URLs a socket accepts, and the forced pacing that only a relay
// on this machine may have.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Core/URL.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocketURL.hpp"
#include "tests/VantelyAccessClient/Relay/RelayWebSocketTesting.hpp"

namespace vantely {
namespace {

constexpr const char* relayServiceHost = "access.vantely.app";

TEST(RelayWebSocketURL, OnlyTheServiceOrAPermittedLoopbackRelayOnOneShardPathPasses) {
    struct Case {
        const char* url;
        bool allowLocalWebSocket;
        bool accepted;
    };
    const Case cases[] = {
        {"wss://access.vantely.app/v3/relay/15", false, true},
        {"wss://access.vantely.app:443/v3/relay/0", false, true},
        {"wss://access.vantely.app/v3/relay/7", true, true},
        {"ws://localhost:8080/v3/relay/3", true, true},
        {"ws://127.0.0.1:1/v3/relay/10", true, true},
        {"ws://[::1]:9000/v3/relay/15", true, true},
        {"ws://localhost/v3/relay/3", true, true},
        {"wss://access.vantely.app/v3/relay/16", false, false},
        {"wss://access.vantely.app/v3/relay/07", false, false},
        {"wss://access.vantely.app/v3/relay/+7", false, false},
        {"wss://access.vantely.app/v3/relay/-1", false, false},
        {"wss://access.vantely.app/v3/relay/", false, false},
        {"wss://access.vantely.app/v3/relay/1/more", false, false},
        {"wss://access.vantely.app/v3/relay/1/", false, false},
        {"wss://access.vantely.app/v3/control/1", false, false},
        {"wss://access.vantely.app:8443/v3/relay/1", false, false},
        {"wss://access.vantely.app/v3/relay/1?shard=2", false, false},
        {"wss://access.vantely.app/v3/relay/1?", false, false},
        {"wss://access.vantely.app/v3/relay/1#top", false, false},
        {"wss://user@access.vantely.app/v3/relay/1", false, false},
        {"wss://user:secret@access.vantely.app/v3/relay/1", false, false},
        {"wss://access.vantely.app.example/v3/relay/1", false, false},
        {"https://access.vantely.app/v3/relay/1", false, false},
        {"ws://localhost:8080/v3/relay/3", false, false},
        {"ws://access.vantely.app/v3/relay/3", true, false},
        {"wss://localhost/v3/relay/3", true, false},
        {"wss://127.0.0.1/v3/relay/3", true, false},
        {"ws://192.168.1.2:8080/v3/relay/3", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = URL::parse(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(isRelayWebSocketURL(*url, c.allowLocalWebSocket, relayServiceHost), c.accepted);
    }
}

TEST(RelayWebSocketURL, CreationRefusesAURLOrAForcedPacingAwayFromThisMachine) {
    struct Case {
        const char* url;
        std::optional<RelayChannelPacing> pacing;
        std::string outcome;
    };
    const Case cases[] = {
        {"wss://access.vantely.app/v3/relay/15", std::nullopt, "nothing"},
        {"wss://access.vantely.app/v3/relay/15", RelayChannelPacing::loopbackThroughputProbe,
         "PairingError.invalidLink"},
        {"ws://127.0.0.1:9/v3/relay/15", RelayChannelPacing::loopbackThroughputProbe, "nothing"},
        {"ws://127.0.0.1:9/v3/relay/16", std::nullopt, "PairingError.invalidLink"},
    };
    testing::RelaySocketHarness harness;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(testing::failureOf([&] { RelayWebSocket::create(*URL::parse(c.url), true, c.pacing,
                                                                  harness.options()); }),
                  c.outcome);
    }
}

}  // namespace
}  // namespace vantely
