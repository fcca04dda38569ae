/*
 * Follows a listener's port mapping from router candidates to the places that use it: the route
 * table, the connectivity record and the relay's published ports. The first test checks the pure
 * step from candidates to a publication. The others build a WiredListener, whose adapter joins a
 * listener, a connectivity scope and a relay standby to one catalog, and push updates through it.
 * An update carries a gate and a revision and takes effect while that revision is the gate's
 * current one. The connectivity record also needs a started scope, so tests that look at it call
 * start() first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkPlatform/Connectivity/ListenerAdapterWiring.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerDirectPublication.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRelayStandby.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteFence.hpp"
#include "VantelyLinkPlatform/Connectivity/TemporaryHostRouteFactory.hpp"
#include "tests/VantelyLinkPlatform/Connectivity/ListenerConfigurationTesting.hpp"

namespace vantely::testing {
namespace {

using Status = ListenerRoutingState::Status;

// The listener's own port is always 57400, different from the ports in the cases, so an expected
// port can have come from the router's endpoint alone.
ListenerDirectCandidate routerCandidate(MappingTransport transport, MappingFamily family,
                                        std::optional<std::string> address, std::uint16_t port) {
    MappingEndpoint endpoint;
    endpoint.address = std::move(address);
    endpoint.port = port;
    return {Listener{transport, 57400, family}, std::move(endpoint)};
}

TEST(ListenerConfigurationRouting, OnlyPublicTCPEndpointsAreExplicitAndOnlyIPv4OnesMapped) {
    const auto tcp = MappingTransport::tcp;
    const auto v4 = MappingFamily::ipv4;
    const auto v6 = MappingFamily::ipv6;
    struct Case {
        const char* label;
        std::vector<ListenerDirectCandidate> candidates;
        ListenerDirectPublication expected;
    };
    const Case cases[] = {
        {"UDP listener", {routerCandidate(MappingTransport::udp, v4, "8.8.8.8", 50001)}, {}},
        {"no address", {routerCandidate(tcp, v4, std::nullopt, 50001)}, {{}, {50001}}},
        {"private address", {routerCandidate(tcp, v4, "192.168.1.2", 50001)}, {{}, {50001}}},
        {"shared address space", {routerCandidate(tcp, v4, "100.64.0.1", 50001)}, {{}, {50001}}},
        {"public IPv4", {routerCandidate(tcp, v4, "8.8.8.8", 50001)}, {{{"8.8.8.8", 50001}}, {50001}}},
        {"public IPv6: explicit, no mapped port",
         {routerCandidate(tcp, v6, "2a00:1450::1", 50002)},
         {{{"2a00:1450::1", 50002}}, {}}},
        {"public address on a small port", {routerCandidate(tcp, v4, "8.8.8.8", 1000)}, {{}, {1000}}},
        {"in the candidates' order",
         {routerCandidate(tcp, v6, "2a00:1450::1", 50002), routerCandidate(tcp, v4, "8.8.4.4", 50003),
          routerCandidate(tcp, v4, "8.8.8.8", 50001)},
         {{{"2a00:1450::1", 50002}, {"8.8.4.4", 50003}, {"8.8.8.8", 50001}}, {50003, 50001}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ListenerDirectPublication::of(c.candidates), c.expected) << c.label;
}

/// One unstarted temporary guest listener with its connectivity scope and
/// relay standby, wired to a route catalog through its adapter.
struct WiredListener {
    explicit WiredListener(ListenerPortPolicy policy = ListenerPortPolicy{MappingClientRole::app})
        : host(fixture.guestListener(policy)),
          relay(makeListenerRelayStandby(ListenerRelayInputs{
              .signer = fixture.signer,
              .transport = unreachableServiceTransport(),
              .route = [] { return temporaryRoute(); },
              .verify = temporaryHostRelayCheck(),
              .listener = host.listener,
              .closeListener = [] {},
              .connectivity = connectivity,
              .testPolicy = [] { return TransportTestPolicy::defaultPolicy(); },
          })),
          adapter(makeListenerMappingAdapter({host.listener, demands, &fixture.catalog, connectivity, relay})) {}

    // Being static, the coroutine holds no pointer to the WiredListener. Each call makes new
    // random ids.
    static runtime::asio::awaitable<AccessRoute> temporaryRoute() {
        co_return AccessRoute{AccessRoute::Temporary{UUID::random(), UUID::random()}};
    }

    LinkConnectivitySnapshot snapshot() const { return fixture.catalog.connectivity()->snapshot(); }
    // An absent count becomes -1, so it cannot be mistaken for a published count of 0.
    std::int64_t publishedMappedPorts() const { return relay->mappingDiagnostics().mappedPortCount.value_or(-1); }

    // Members are built in this order whatever the initializer list says: the relay needs `host`
    // and `connectivity`, and the adapter needs those, `demands` and the relay. Destruction runs
    // in reverse, so the catalog inside `fixture` outlives the adapter that was given its address.
    TemporaryHostFixture fixture;
    TemporaryLANNetworking::HostPreparation host;
    std::shared_ptr<ListenerConnectivityScope> connectivity =
        std::make_shared<ListenerConnectivityScope>(fixture.catalog.connectivity());
    ListenerDemandIdentifiers demands = ListenerDemandIdentifiers::fresh();
    std::shared_ptr<RelayHostScope> relay;
    ListenerMappingAdapter adapter;
};

TEST(ListenerConfigurationRouting, BoundSocketsAreTwoStableTCPDemandsOnceTheListenerIsBound) {
    for (auto role : {MappingClientRole::worker, MappingClientRole::app}) {
        const ListenerPortPolicy policy{role};
        WiredListener wired(policy);
        // No port is known before the listener starts, so there is nothing yet to ask the router
        // for.
        EXPECT_TRUE(wired.adapter.boundSockets().empty()) << caseName(role);

        wired.fixture.loop.run(wired.host.route.start());
        auto sockets = wired.adapter.boundSockets();
        ASSERT_EQ(sockets.size(), 2u) << caseName(role);
        // Both demands must name the same port, so the one read from the first socket is expected
        // in the second as well. It must also lie in the range of the role's policy.
        const std::uint16_t port = sockets[0].port;
        EXPECT_TRUE(policy.ports().contains(port)) << caseName(role) << " port " << port;
        EXPECT_EQ(sockets[0],
                  (MappingDemandSpec{wired.demands.ipv4, MappingTransport::tcp, port, MappingFamily::ipv4}));
        EXPECT_EQ(sockets[1],
                  (MappingDemandSpec{wired.demands.ipv6, MappingTransport::tcp, port, MappingFamily::ipv6}));
        EXPECT_NE(wired.demands.ipv4, wired.demands.ipv6);
        // Asking again must give equal demands, identifiers included; new identifiers on each call
        // would look like different demands.
        EXPECT_EQ(wired.adapter.boundSockets(), sockets) << caseName(role);
        wired.host.listener->close();
    }
}

TEST(ListenerConfigurationRouting, RouteUpdatesReachTableRecordAndPublicationOnlyWhileNewest) {
    WiredListener wired;
    // Without a started scope the table would still change, but the record would not, and the
    // `mapping` checks below would fail.
    wired.connectivity->start();
    auto gate = std::make_shared<ListenerRouteGate>();
    // The fence delivers through the same replaceRoutes that the test calls directly later.
    // Admitting one state moves the gate on, and the direct calls then choose their revision by
    // hand.
    ListenerRouteFence fence(gate, wired.adapter.replaceRoutes);
    fence.admit({}, 0);  // the gate's revision 1: `mapping`
    const UUID listener = gate->id();
    ASSERT_EQ(wired.fixture.catalog.routes().at(listener).status, Status::mapping);
    EXPECT_EQ(wired.snapshot().mapping, LinkConnectivitySnapshot::Mapping::requesting);

    const ListenerRoutingState installed{
        Status::candidatesAvailable, {routerCandidate(MappingTransport::tcp, MappingFamily::ipv4, "8.8.8.8", 50001)}};
    // Revision 1 is the gate's current one, so all three consumers take the update. The single
    // candidate on port 50001 gives one mapped listener and one published port.
    wired.adapter.replaceRoutes({listener, installed, gate, 1});
    EXPECT_EQ(wired.fixture.catalog.routes().at(listener), installed);
    EXPECT_EQ(wired.snapshot().mapping, LinkConnectivitySnapshot::Mapping::installed);
    EXPECT_EQ(wired.snapshot().mappedListeners, 1);
    EXPECT_EQ(wired.publishedMappedPorts(), 1);

    // Overtaken before it arrived: nobody sees it.
    wired.adapter.replaceRoutes({listener, ListenerRoutingState{Status::journalBusy, {}}, gate, 0});
    EXPECT_EQ(wired.fixture.catalog.routes().at(listener), installed);
    EXPECT_EQ(wired.snapshot().mapping, LinkConnectivitySnapshot::Mapping::installed);
    EXPECT_EQ(wired.snapshot().mappedListeners, 1);
    EXPECT_EQ(wired.publishedMappedPorts(), 1);

    // `stopped` drops the entry although it still had candidates.
    wired.adapter.replaceRoutes({listener, ListenerRoutingState{Status::stopped, {}}, gate, 1});
    EXPECT_TRUE(wired.fixture.catalog.routes().empty());
    EXPECT_EQ(wired.snapshot().mappedListeners, 0);
    EXPECT_TRUE(wired.snapshot().cleanupUnconfirmed);
    EXPECT_EQ(wired.publishedMappedPorts(), 0);
}

TEST(ListenerConfigurationRouting, TheOtherFormsApplyOnlyTheirOwnConsumers) {
    WiredListener wired;
    wired.connectivity->start();
    auto gate = std::make_shared<ListenerRouteGate>();
    const ListenerRoutingState installed{
        Status::candidatesAvailable, {routerCandidate(MappingTransport::tcp, MappingFamily::ipv4, "8.8.8.8", 50001)}};
    // A new gate stands at revision 0, so this update is current without passing through a fence.
    const ListenerRouteUpdate update{gate->id(), installed, gate, 0};

    // With no scope and no relay given, the table alone changes.
    EXPECT_TRUE(wired.fixture.catalog.applyIfCurrent(update));
    EXPECT_EQ(wired.fixture.catalog.routes().at(gate->id()), installed);
    EXPECT_EQ(wired.snapshot().mapping, LinkConnectivitySnapshot::Mapping::inactive);
    EXPECT_EQ(wired.publishedMappedPorts(), 0);

    // The same update is accepted a second time, since applying it does not use up its revision.
    // With a relay but a null scope, the port count goes to 1 while the record stays inactive.
    EXPECT_TRUE(wired.fixture.catalog.applyIfCurrent(update, nullptr, wired.relay.get()));
    EXPECT_EQ(wired.snapshot().mapping, LinkConnectivitySnapshot::Mapping::inactive);
    EXPECT_EQ(wired.publishedMappedPorts(), 1);

    // A revision ahead of the gate is refused just like an overtaken one: 7 does not match 0.
    EXPECT_FALSE(wired.fixture.catalog.applyIfCurrent({gate->id(), installed, gate, 7}));
}

TEST(ListenerConfigurationRouting, ARouteUpdateReachesNoRecordOfAScopeThatIsNotRunning) {
    WiredListener wired;
    auto gate = std::make_shared<ListenerRouteGate>();
    // The scope is deliberately not started. The table takes the update, but the record must not
    // start running because of it.
    wired.adapter.replaceRoutes({gate->id(), ListenerRoutingState{Status::mapping, {}}, gate, 0});
    EXPECT_EQ(wired.fixture.catalog.routes().at(gate->id()).status, Status::mapping);
    EXPECT_FALSE(wired.snapshot().isRunning);
}

TEST(ListenerConfigurationRouting, TheListenerClosingByItselfClosesTheScopeThenTellsRouting) {
    WiredListener wired;
    wired.connectivity->start();
    ASSERT_TRUE(wired.snapshot().isRunning);
    std::atomic<bool> recordGoneFirst{false};
    std::atomic<int> told{0};
    // The flag is stored before the counter is raised, so a reader that sees `told` at 1 also sees
    // the flag's final value. The callback captures locals by reference, so the test has to wait
    // for it before they go out of scope.
    wired.adapter.observeClosure([&] {
        recordGoneFirst = !wired.snapshot().isRunning;
        ++told;
    });
    // Registering the observer must not call it while the listener is still open.
    EXPECT_EQ(told.load(), 0);
    wired.host.listener->close();
    runtime::testing::waitUntil([&] { return told.load() == 1; }, "closure observed");
    EXPECT_TRUE(recordGoneFirst.load());
}

}  // namespace
}  // namespace vantely::testing
