// The rendezvous transport's URLs: which service base URLs it accepts, the
// WebSocket bases and traversal configuration it derives from them, and the
// relay and control URLs of one session or route.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/URL.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/support/ScopedServiceSettings.hpp"

namespace vantely {
namespace {

URL urlOf(const std::string& text) {
    auto url = URL::parse(text);
    // Reports an unparsable text without stopping. The fallback address only gives the caller a
    // value to go on with, so its later checks run instead of reading an empty optional.
    EXPECT_TRUE(url) << text;
    return url.value_or(*URL::parse("http://invalid.test/"));
}

/// "accepted", or how fromBaseURL() refused the base.
std::string verdictOnBase(const std::string& base, bool allowLocalHTTP) {
    try {
        // The transport is thrown away; only whether the call throws matters.
        RendezvousTransport::fromBaseURL(urlOf(base), allowLocalHTTP);
        return "accepted";
    } catch (const PairingFailure& failure) {
        return failure.what();
    }
}

/// The relay URL of `allocation`, or how it was refused.
std::string relayVerdict(const RendezvousTransport& transport, const RelayAllocation& allocation) {
    try {
        // URLs and refusals share one string, which lets a table hold either in a single column: a
        // refusal is a bare word such as "invalidProof" and cannot be mistaken for a URL.
        return transport.relayURLFor(allocation).absoluteString();
    } catch (const PairingFailure& failure) {
        return failure.what();
    }
}

/// A paired route the service serves from shard `shard`.
AccessRoute routeOfShard(int shard) {
    // Draws random routes until one falls in the wanted shard, so the tests need no knowledge of
    // how a shard is computed. A shard outside the valid range would make this loop forever.
    for (;;) {
        AccessRoute route{AccessRoute::Paired{UUID::random(), UUID::random()}};
        if (route.shardIndex() == shard) return route;
    }
}

// Fills in only the two fields that these tests vary. The relay shard is a wide signed integer,
// which lets the cases pass values outside the range, such as -1 and 16.
RelayAllocation allocationFor(const AccessRoute& route, std::int64_t relayShard) {
    RelayAllocation allocation;
    allocation.request.payload.route = route;
    allocation.relayShard = relayShard;
    return allocation;
}

TEST(RendezvousBaseURLTest, OnlyTheServiceOverHTTPSOrALoopbackHostWhenAllowedIsABase) {
    // Read from the settings, so the table follows whichever service host the process is
    // configured with.
    const std::string service = settings::processServiceSettings().serviceHost;
    struct Case {
        std::string base;
        bool allowLocalHTTP;
        bool accepted;
    };
    const Case cases[] = {
        {"https://" + service, false, true},
        {"https://" + service + ":443", false, true},
        {"https://" + service + "/", false, true},
        {"https://" + service + "/", true, true},
        {"https://" + service + ":8443/", false, false},
        {"https://" + service + ":8443/", true, false},
        {"https://" + service + "/v3", true, false},
        {"https://" + service + "//", false, false},
        {"https://" + service + "/?a=1", true, false},
        {"https://" + service + "/?", false, false},
        {"https://" + service + "/#top", true, false},
        {"https://user@" + service + "/", true, false},
        {"https://user:secret@" + service + "/", false, false},
        {"HTTPS://" + service + "/", false, false},
        {"https://other.example/", true, false},
        {"http://" + service + "/", true, false},
        {"http://" + service + "/", false, false},
        {"http://localhost:8080", false, false},
        {"http://localhost:8080", true, true},
        {"http://127.0.0.1:8080/", true, true},
        {"http://[::1]/", true, true},
        {"http://127.0.0.1:8080/v3", true, false},
        {"http://user@127.0.0.1:8080/", true, false},
        {"http://192.168.1.20:8080/", true, false},
        {"ws://127.0.0.1:8080/", true, false},
        {"wss://" + service + "/", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.base << " allowing local HTTP " << c.allowLocalHTTP);
        // Every refusal has the same error, whichever part of the URL caused it.
        EXPECT_EQ(verdictOnBase(c.base, c.allowLocalHTTP), c.accepted ? "accepted" : "invalidLink");
    }
}

TEST(RendezvousBaseURLTest, TheRelayAndControlBasesFollowTheBase) {
    const std::string service = settings::processServiceSettings().serviceHost;
    struct Case {
        std::string base;
        bool allowLocalHTTP;
        std::string relay;
        std::string control;
    };
    // HTTPS becomes wss and HTTP becomes ws, while host and port are kept as written: an explicit
    // 443 stays in the derived URL. A trailing slash on the base does not produce a double one.
    const Case cases[] = {
        {"https://" + service, false, "wss://" + service + "/v3/relay", "wss://" + service + "/v3/control"},
        {"https://" + service + ":443/", false, "wss://" + service + ":443/v3/relay",
         "wss://" + service + ":443/v3/control"},
        {"http://localhost:8080", true, "ws://localhost:8080/v3/relay", "ws://localhost:8080/v3/control"},
        {"http://[::1]:9/", true, "ws://[::1]:9/v3/relay", "ws://[::1]:9/v3/control"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto transport = RendezvousTransport::fromBaseURL(urlOf(c.base), c.allowLocalHTTP);
        EXPECT_EQ(transport.relayURL.absoluteString(), c.relay);
        EXPECT_EQ(transport.relayURL.path(), "/v3/relay");
        EXPECT_EQ(transport.hostControlURL.absoluteString(), c.control);
        EXPECT_EQ(transport.testPolicy, TransportTestPolicy::defaultPolicy());
        EXPECT_FALSE(transport.benchmarkConfiguration);
    }
    // The live transport needs no base from the caller and ends up at the configured service host.
    EXPECT_EQ(RendezvousTransport::live().relayURL.absoluteString(), "wss://" + service + "/v3/relay");
}

TEST(RendezvousBaseURLTest, ALocalBaseRunsTraversalWithoutSTUNMappingOrDatagrams) {
    using Lease = std::shared_ptr<TraversalMappingLease>;
    // The provider yields no lease. The test checks only whether the provider is passed on, so it
    // never has to map a port.
    TraversalMappingProvider mapping{[](std::uint16_t) -> runtime::asio::awaitable<Lease> { co_return nullptr; }};
    RendezvousTransportOptions options{{}, runtime::Clock::continuous(), mapping};
    struct Case {
        std::string base;
        bool local;
    };
    const Case cases[] = {{"http://localhost:8080", true}, {"https://" + settings::processServiceSettings().serviceHost, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        // Local HTTP is allowed for both bases, so the differences below come from the base and
        // not from the flag.
        auto transport = RendezvousTransport::fromBaseURL(urlOf(c.base), true, options);
        const TraversalConfiguration& configuration = transport.traversalConfiguration;
        // The same options go in each time, yet the local base ends with no STUN servers and
        // without the mapping it was given.
        EXPECT_EQ(configuration.stunServers.empty(), c.local);
        EXPECT_EQ(configuration.mapping.has_value(), !c.local);
        // Must hold before the next line, since calling an empty std::function throws.
        ASSERT_TRUE(configuration.permitsDatagram);
        EXPECT_EQ(configuration.permitsDatagram(Bytes{1, 2, 3}, TraversalEndpoint{}), !c.local);
        // The remaining switches and hooks stay unset for both bases, so a default that changes by
        // accident shows up here.
        EXPECT_FALSE(configuration.recoveryEnabled || configuration.allowLoopback || configuration.reconnectRelay ||
                     configuration.makeDatagram || configuration.localCandidateProvider ||
                     configuration.resolveSTUN || configuration.sweepSeed || configuration.quicReady);
        EXPECT_TRUE(configuration.advertiseLocalCandidates);
    }
    auto standard = TraversalConfiguration::standard(std::nullopt);
    // Has to run before the settings are replaced below, because it expects the built-in servers.
    EXPECT_EQ(standard.stunServers, settings::builtInSTUNServers());
    EXPECT_FALSE(standard.mapping);
    auto chosen = testing::ScopedServiceSettings::withHost("access.example.org");
    chosen.stunServers = {{"stun.example.org", 3478}};
    // From here to the end of the test the chosen settings are in force. standard() reads them
    // when it is called, so the same call now gives the chosen server.
    testing::ScopedServiceSettings configured(chosen);
    EXPECT_EQ(TraversalConfiguration::standard(std::nullopt).stunServers, chosen.stunServers);
}

TEST(RendezvousTransportURLTest, AnInjectedExchangeDerivesItsControlBaseFromItsRelayBase) {
    struct Case {
        std::string relay;
        std::optional<std::string> control;
        std::string expectedControl;
        bool localTest;
    };
    // The ending "/v3/relay" is exchanged for "/v3/control", and a prefix such as "/edge" is kept.
    // A control URL given explicitly is used unchanged, wherever it points. The scheme is compared
    // as written: "ws" drops the STUN servers, but "WS" with the same loopback host keeps them.
    const Case cases[] = {
        {"ws://127.0.0.1:9/v3/relay", std::nullopt, "ws://127.0.0.1:9/v3/control", true},
        {"wss://relay.example/v3/relay", std::nullopt, "wss://relay.example/v3/control", false},
        {"wss://relay.example/edge/v3/relay", std::nullopt, "wss://relay.example/edge/v3/control", false},
        {"WS://127.0.0.1/v3/relay", std::nullopt, "WS://127.0.0.1/v3/control", false},
        {"ws://127.0.0.1/v3/relay", "ws://127.0.0.1/elsewhere", "ws://127.0.0.1/elsewhere", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relay);
        std::optional<URL> control;
        if (c.control) control = urlOf(*c.control);
        // No exchange is supplied, which is enough because only derived values are read and
        // nothing is sent.
        RendezvousTransport transport(urlOf(c.relay), control, nullptr);
        EXPECT_EQ(transport.hostControlURL.absoluteString(), c.expectedControl);
        EXPECT_EQ(transport.traversalConfiguration.stunServers.empty(), c.localTest);
        EXPECT_FALSE(transport.traversalConfiguration.mapping);
    }
}

TEST(RendezvousTransportURLTest, ARelayURLServesOnlyTheShardOfItsRoute) {
    auto transport = RendezvousTransport::fromBaseURL(urlOf("https://" + settings::processServiceSettings().serviceHost), false);
    const std::string relay = transport.relayURL.absoluteString();
    struct Case {
        int routeShard;
        std::int64_t relayShard;
        std::string outcome;
    };
    // Each route shard owns four consecutive relay shards, so relay shard 7 belongs to route shard
    // 7 / 4 = 1 and is refused for route shard 2. Relay shards run from 0 to 15. The case of -1
    // needs a range check of its own: integer division turns -1 / 4 into 0, which would otherwise
    // match route shard 0.
    const Case cases[] = {
        {1, 7, relay + "/7"},         {1, 4, relay + "/4"},   {0, 0, relay + "/0"}, {3, 15, relay + "/15"},
        {2, 7, "invalidProof"},       {0, 16, "invalidProof"}, {0, -1, "invalidProof"},
        {3, 16, "invalidProof"},      {0, 4, "invalidProof"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "route shard " << c.routeShard << ", relay shard " << c.relayShard);
        EXPECT_EQ(relayVerdict(transport, allocationFor(routeOfShard(c.routeShard), c.relayShard)), c.outcome);
    }
    // Checks the parts of one accepted URL as well as its text: the shard is the last path segment
    // and the scheme stays secure.
    auto seven = transport.relayURLFor(allocationFor(routeOfShard(1), 7));
    EXPECT_EQ(seven.path(), "/v3/relay/7");
    EXPECT_EQ(seven.scheme(), "wss");
}

TEST(RendezvousTransportURLTest, ARelayBaseWithAnotherPathServesNoAllocation) {
    // A trailing slash, a missing version and an extra prefix each make the path differ from
    // "/v3/relay". The prefixed form still yields a control base in the test above, but no relay
    // URL.
    for (const char* relay : {"ws://127.0.0.1/v3/relay/", "ws://127.0.0.1/relay", "ws://127.0.0.1/edge/v3/relay"}) {
        SCOPED_TRACE(relay);
        RendezvousTransport transport(urlOf(relay), std::nullopt, nullptr);
        // Pairs every relay shard with the route shard that owns it, for example 13 with 13 / 4 =
        // 3, so the shard check cannot be the reason for a refusal and only the path is left.
        for (std::int64_t shard = 0; shard < RelayAllocation::relayShardCount; ++shard)
            EXPECT_EQ(relayVerdict(transport, allocationFor(routeOfShard(static_cast<int>(shard / 4)), shard)),
                      "invalidProof");
    }
}

TEST(RendezvousTransportURLTest, AControlURLNamesTheShardOfItsRoute) {
    auto transport = RendezvousTransport::fromBaseURL(urlOf("http://localhost:8080"), true);
    // Covers every route shard. Unlike a relay URL, a control URL is numbered by the route's own
    // shard, so no allocation is needed to build it.
    for (int shard = 0; shard < AccessRoute::shardCount; ++shard) {
        SCOPED_TRACE(shard);
        auto url = transport.hostControlURLFor(routeOfShard(shard));
        EXPECT_EQ(url.absoluteString(), "ws://localhost:8080/v3/control/" + std::to_string(shard));
    }
}

}  // namespace
}  // namespace vantely
