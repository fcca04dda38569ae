// What a relayed tunnel may do: the user's switch against direct UDP holds
// for every datagram, and only carrier version 1 makes the relay recoverable.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Relay/RelayTunnelConfiguration.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

// Derives tunnel configurations from a base with its settings filled in and checks which of them
// survive. The reconnect callbacks are told apart by the epoch they return: 7 for the base's own,
// 9 for the one passed in as the re-attachment. No relay or socket takes part; the callbacks are
// coroutines run to their end in place.
runtime::asio::awaitable<TraversalRelayReplacement> replacementOfEpoch(std::uint64_t epoch) {
    co_return TraversalRelayReplacement{{}, epoch};
}

runtime::asio::awaitable<std::vector<TraversalEndpoint>> noServers() { co_return std::vector<TraversalEndpoint>{}; }

/// A configuration with every field the derivation may touch set.
TraversalConfiguration everythingSet() {
    TraversalConfiguration base = TraversalConfiguration::standard(std::nullopt);
    base.stunServers = {{"stun.example.test", 3478}};
    base.mapping = TraversalMappingProvider{};
    base.resolveSTUN = noServers;
    // Permits everything, so a refusal seen later can only come from the derivation.
    base.permitsDatagram = [](ByteView, const TraversalEndpoint&) { return true; };
    base.reconnectRelay = [] { return replacementOfEpoch(7); };
    return base;
}

// Runs the callback that ended up in the configuration; its epoch tells whose it is.
std::uint64_t reconnectedEpoch(const TraversalConfiguration& configuration) {
    return testing::runToEnd(configuration.reconnectRelay()).epoch;
}

TEST(RelayTunnelConfiguration, WithoutDirectUDPNoDatagramIsEverPermittedAndNoSTUNIsAsked) {
    TransportTestPolicy policy;
    policy.directUDP = false;
    auto configuration = relayTunnelConfiguration(everythingSet(), policy, RelayAllocation{}, nullptr);
    EXPECT_TRUE(configuration.stunServers.empty());
    EXPECT_FALSE(configuration.mapping.has_value());
    EXPECT_FALSE(configuration.resolveSTUN);
    // The predicate must be set, not cleared like the STUN settings: the loop below calls it, and
    // calling an empty function would throw.
    ASSERT_TRUE(configuration.permitsDatagram);
    for (const auto& destination : {TraversalEndpoint{"198.20.0.7", 4500}, TraversalEndpoint{"::1", 1}})
        EXPECT_FALSE(configuration.permitsDatagram(ByteView{}, destination));
    // Unrelated settings stay.
    EXPECT_EQ(configuration.advertiseLocalCandidates, everythingSet().advertiseLocalCandidates);
}

TEST(RelayTunnelConfiguration, WithDirectUDPTheTransportsSettingsStay) {
    auto configuration =
        relayTunnelConfiguration(everythingSet(), TransportTestPolicy::defaultPolicy(), RelayAllocation{}, nullptr);
    EXPECT_EQ(configuration.stunServers, (std::vector<settings::STUNServer>{{"stun.example.test", 3478}}));
    EXPECT_TRUE(configuration.mapping.has_value());
    EXPECT_TRUE(configuration.resolveSTUN);
    // The base's own predicate still answers: this is an address refused without direct UDP.
    EXPECT_TRUE(configuration.permitsDatagram(ByteView{}, TraversalEndpoint{"198.20.0.7", 4500}));
}

TEST(RelayTunnelConfiguration, OnlyCarrierVersionOneRecoversTheRelayByReattaching) {
    struct Case {
        std::optional<std::int64_t> carrierVersion;
        bool recovers;
    };
    // Absent, 0 and 2 surround the one version that counts, so a derivation that only looked for a
    // version, or for at least 1, would fail here.
    for (const auto& c : {Case{std::nullopt, false}, Case{0, false}, Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.carrierVersion ? std::to_string(*c.carrierVersion) : "absent");
        RelayAllocation allocation;
        allocation.carrierVersion = c.carrierVersion;
        auto configuration = relayTunnelConfiguration(everythingSet(), TransportTestPolicy::defaultPolicy(),
                                                      allocation, [] { return replacementOfEpoch(9); });
        EXPECT_EQ(configuration.recoveryEnabled, c.recovers);
        // Under version 1 the passed callback replaces the base's and gives 9. Otherwise the
        // base's stays in place and gives 7, with recovery off.
        EXPECT_EQ(reconnectedEpoch(configuration), c.recovers ? 9u : 7u);
    }
}

}  // namespace
}  // namespace vantely
