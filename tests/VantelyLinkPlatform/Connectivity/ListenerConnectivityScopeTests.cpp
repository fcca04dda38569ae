/*
 * Checks how a listener's connectivity scope turns relay, routing, path and connection reports
 * into the counts of the catalog's snapshot. A scope passes reports on between start() and
 * close(), and once closed it does not start again. A tracked connection is classified by its
 * remote address or, on a relay session's loopback port, by the path reported for that session,
 * and it counts until it closes. The snapshot's revision rises with each change, so tests use it
 * to show that something was dropped or happened once. ScopeFixture supplies connections over fake
 * transports and waits at the end until these are gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerConnectivityScope.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/FakeSecureTransport.hpp"
#include "tests/VantelyLinkPlatform/Connectivity/ConnectivityCatalogTesting.hpp"

namespace vantely::testing {
namespace {

using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
using Relay = LinkConnectivitySnapshot::Relay;

const UUID scopeSession = catalogID(1, 0x5E);
const UUID scopeOtherSession = catalogID(2, 0x5E);
constexpr std::uint16_t scopeRelayPort = 40100;

// The address is the part that matters to the tests, since its family decides between the UDP4 and
// UDP6 counts.
PeerCarriagePath scopeUDPPath(std::string address) {
    return {PeerCarriagePath::DirectUDP{std::move(address), 50300, {}, PeerRouteKind::unknown}};
}

/// A scope over the fixture's catalog, and accepted connections over fake
/// transports from the remote endpoints the test names.
class ScopeFixture : public CatalogFixture {
protected:
    // The host and port become the remote endpoint of the fake's path, from which the scope
    // classifies the connection. The connection is not tracked yet, so a test can prepare it
    // first.
    std::shared_ptr<PeerTLSConnection> accepted(std::string host, std::uint16_t port) {
        auto transport = std::make_shared<FakeSecureTransport>(loop.executor(), wiredPathTo(std::move(host), port));
        {
            std::lock_guard lock(madeMutex_);
            // A weak pointer keeps the fixture from holding the fake alive; otherwise the wait in
            // TearDown could not finish.
            made_.push_back(transport);
        }
        return PeerTLSConnection::wrap(std::move(transport), "vantely-link-user/1", std::nullopt, hostClock, [] {});
    }

    /// Accepted and tracked by the scope.
    std::shared_ptr<PeerTLSConnection> tracked(std::string host, std::uint16_t port) {
        auto connection = accepted(std::move(host), port);
        scope->track(*connection);
        return connection;
    }

    // The fakes run on this test's loop: the test ends once every one is released.
    void TearDown() override {
        waitUntil(
            [&] {
                std::lock_guard lock(madeMutex_);
                return std::all_of(made_.begin(), made_.end(), [](const auto& fake) { return fake.expired(); });
            },
            "fake transports released");
    }

    TestLoop loop;
    HostAccessClock hostClock = HostAccessClock::over(virtualClock.clock(), [] { return 1'700'000'000.0; });
    // Held by pointer so that a test can destroy the scope midway. It is declared after `loop` and
    // is therefore destroyed before it.
    std::unique_ptr<ListenerConnectivityScope> scope = std::make_unique<ListenerConnectivityScope>(catalog);

private:
    std::mutex madeMutex_;
    std::vector<std::weak_ptr<FakeSecureTransport>> made_;
};

TEST_F(ScopeFixture, StartAndCloseKeepTheListenersRecord) {
    scope->start();
    scope->start();
    EXPECT_TRUE(catalog->snapshot().isRunning);
    // Revision 1 after two starts shows that the second changed nothing. The pair of closes below
    // likewise adds one step, giving 2.
    EXPECT_EQ(catalog->snapshot().revision, 1u) << "started once";
    scope->close();
    scope->close();
    EXPECT_FALSE(catalog->snapshot().isRunning);
    EXPECT_EQ(catalog->snapshot().revision, 2u) << "removed once";
    scope->start();
    EXPECT_FALSE(catalog->snapshot().isRunning) << "a closed scope never starts again";
}

// A close before the first start is final too, so the later start() leaves the revision at 0.
TEST_F(ScopeFixture, ClosedBeforeStartingTheCatalogHearsNothing) {
    scope->close();
    scope->start();
    EXPECT_EQ(catalog->snapshot().revision, 0u);
}

TEST_F(ScopeFixture, DestroyingTheScopeRemovesTheRecord) {
    scope->start();
    scope.reset();
    EXPECT_FALSE(catalog->snapshot().isRunning);
}

TEST_F(ScopeFixture, ReportsOutsideTheStartedScopeAreDropped) {
    // One call of each kind of report, run before the start and again after the close. The public
    // address would count as a direct connection in a running scope, and closing it also exercises
    // the path that would uncount it.
    const auto report = [&] {
        scope->reportRelay(RelayHostAvailability::standingBy);
        scope->reportRouting(catalogRouting(CatalogStatus::candidatesAvailable));
        scope->reportRelayPort(scopeRelayPort, scopeSession);
        scope->reportPath({PeerCarriagePath::DirectTCP{}}, scopeSession);
        auto connection = tracked("8.8.8.8", 50400);
        connection->close();
    };
    report();
    EXPECT_EQ(catalog->snapshot().revision, 0u) << "not started";

    scope->start();
    scope->close();
    // Starting and closing have already moved the revision, so the comparison is with this whole
    // snapshot rather than with 0.
    const auto closed = catalog->snapshot();
    report();
    EXPECT_EQ(catalog->snapshot(), closed) << "closed";
}

TEST_F(ScopeFixture, ReportsRelayAndRouting) {
    scope->start();
    scope->reportRelay(RelayHostAvailability::standingBy);
    scope->reportRouting(catalogRouting(CatalogStatus::candidatesAvailable));
    auto snapshot = catalog->snapshot();
    EXPECT_EQ(snapshot.relay, Relay::standingBy);
    EXPECT_EQ(snapshot.mapping, LinkConnectivitySnapshot::Mapping::installed);
    EXPECT_EQ(snapshot.mappedListeners, 1);

    scope->reportRelay(RelayHostAvailability::inactive);
    EXPECT_EQ(catalog->snapshot().relay, Relay::inactive);
}

TEST_F(ScopeFixture, AFailedRelayOutlivesTheClosedScope) {
    scope->start();
    scope->reportRelay(RelayHostAvailability::unavailable);
    // The later standingBy does not wipe out the failure: after the close the catalog still shows
    // `unavailable`. A new scope starting on the same catalog replaces that with `connecting`.
    scope->reportRelay(RelayHostAvailability::standingBy);
    scope->close();
    EXPECT_EQ(catalog->snapshot().relay, Relay::unavailable);

    ListenerConnectivityScope next(catalog);
    next.start();
    EXPECT_EQ(catalog->snapshot().relay, Relay::connecting);
}

TEST_F(ScopeFixture, ConnectionsCountUntilTheyClose) {
    scope->start();
    uptimeAt(3);
    auto local = tracked("192.168.1.5", 50400);
    auto direct = tracked("2a00::1", 50401);
    auto other = tracked("100.64.0.1", 50402);
    auto snapshot = catalog->snapshot();
    EXPECT_EQ(snapshot.localConnections, 1);
    EXPECT_EQ(snapshot.directTCPConnections, 1);
    EXPECT_EQ(snapshot.otherConnections, 1);
    EXPECT_EQ(snapshot.lastConnectionActivityUptime, 3.0);

    uptimeAt(9);
    // Closing is activity as well, so the last activity moves from 3 to 9 while the other two
    // connections stay counted.
    direct->close();
    snapshot = catalog->snapshot();
    EXPECT_EQ(snapshot.directConnections, 0);
    EXPECT_EQ(snapshot.localConnections + snapshot.otherConnections, 2);
    EXPECT_EQ(snapshot.lastConnectionActivityUptime, 9.0);
    local->close();
    other->close();
}

TEST_F(ScopeFixture, ARelaySessionsPathReclassifiesItsConnections) {
    scope->start();
    scope->reportRelayPort(scopeRelayPort, scopeSession);
    auto relayed = tracked("127.0.0.1", scopeRelayPort);
    auto loopback = tracked("127.0.0.1", scopeRelayPort + 1);
    EXPECT_EQ(catalog->snapshot().relayConnections, 1);
    EXPECT_EQ(catalog->snapshot().localConnections, 1);

    // The connection is already counted, so the path has to move it from relay to direct UDP over
    // IPv6 rather than add to the total. The plain loopback connection is untouched.
    scope->reportPath(scopeUDPPath("2a00::5"), scopeSession);
    auto snapshot = catalog->snapshot();
    EXPECT_EQ(snapshot.relayConnections, 0);
    EXPECT_EQ(snapshot.directUDP6Connections, 1);
    EXPECT_EQ(snapshot.directConnections, 1);
    EXPECT_EQ(snapshot.localConnections, 1);

    scope->reportPath({PeerCarriagePath::Relay{}}, scopeOtherSession);
    EXPECT_EQ(catalog->snapshot().directUDP6Connections, 1) << "another session's path";

    relayed->close();
    EXPECT_EQ(catalog->snapshot().directConnections, 0);
    scope->reportPath({PeerCarriagePath::DirectTCP{}}, scopeSession);
    EXPECT_EQ(catalog->snapshot().directConnections, 0) << "a closed connection is not counted again";
    loopback->close();
}

TEST_F(ScopeFixture, AKnownPathClassifiesANewConnectionOfItsSession) {
    scope->start();
    // The path arrives before the session has a port or a connection. The scope has to keep it by
    // session id, so that the connection tracked later starts out as direct UDP over IPv4.
    scope->reportPath(scopeUDPPath("198.51.100.7"), scopeSession);
    scope->reportRelayPort(scopeRelayPort, scopeSession);
    auto connection = tracked("127.0.0.1", scopeRelayPort);
    EXPECT_EQ(catalog->snapshot().directUDP4Connections, 1);
    connection->close();
}

TEST_F(ScopeFixture, AnEndedSessionTakesNoMorePaths) {
    scope->start();
    scope->reportRelayPort(scopeRelayPort, scopeSession);
    auto connection = tracked("127.0.0.1", scopeRelayPort);
    // An empty port ends the session. The open connection keeps the class it had, so the direct
    // TCP path reported next must not move it out of the relay count.
    scope->reportRelayPort(std::nullopt, scopeSession);
    scope->reportPath({PeerCarriagePath::DirectTCP{}}, scopeSession);
    EXPECT_EQ(catalog->snapshot().relayConnections, 1);

    auto later = tracked("127.0.0.1", scopeRelayPort);
    EXPECT_EQ(catalog->snapshot().localConnections, 1) << "its port is no relay port any more";
    connection->close();
    later->close();
}

TEST_F(ScopeFixture, ANinthRelayPortIsNotStored) {
    scope->start();
    // Fills every place with sessions on consecutive ports. `ninthPort` is the first port past
    // that range and `ninthPort - 1` the last one stored, so a connection on the former is local
    // and one on the latter relayed.
    for (std::uint8_t index = 0; index < ListenerConnectivityScope::maximumRelayPorts; ++index)
        scope->reportRelayPort(scopeRelayPort + index, catalogID(index, 0x5F));
    const auto ninthPort = static_cast<std::uint16_t>(scopeRelayPort + ListenerConnectivityScope::maximumRelayPorts);
    scope->reportRelayPort(ninthPort, scopeOtherSession);
    auto ninth = tracked("127.0.0.1", ninthPort);
    auto eighth = tracked("127.0.0.1", ninthPort - 1);
    EXPECT_EQ(catalog->snapshot().localConnections, 1);
    EXPECT_EQ(catalog->snapshot().relayConnections, 1);

    // A session that moves its port takes no second place; one that ends frees its place.
    scope->reportRelayPort(static_cast<std::uint16_t>(ninthPort + 1), catalogID(0, 0x5F));
    scope->reportRelayPort(ninthPort, scopeOtherSession);
    auto stillLocal = tracked("127.0.0.1", ninthPort);
    EXPECT_EQ(catalog->snapshot().localConnections, 2);
    // Ending session 0 makes room, so the same report that was refused twice is now stored. The
    // relay count of 2 is made up of `eighth` and `admitted`: connections tracked earlier on that
    // port are not reclassified.
    scope->reportRelayPort(std::nullopt, catalogID(0, 0x5F));
    scope->reportRelayPort(ninthPort, scopeOtherSession);
    auto admitted = tracked("127.0.0.1", ninthPort);
    EXPECT_EQ(catalog->snapshot().relayConnections, 2);
    for (const auto& connection : {ninth, eighth, stillLocal, admitted}) connection->close();
}

TEST_F(ScopeFixture, ANinthSessionPathIsNotStored) {
    scope->start();
    // Paths have a limit separate from that of ports. The session's port is still stored, so its
    // connection is recognized as relayed, but its path finds no place and cannot make it direct.
    for (std::uint8_t index = 0; index < ListenerConnectivityScope::maximumRelayPaths; ++index)
        scope->reportPath({PeerCarriagePath::DirectTCP{}}, catalogID(index, 0x5F));
    scope->reportRelayPort(scopeRelayPort, scopeSession);
    scope->reportPath({PeerCarriagePath::DirectTCP{}}, scopeSession);
    auto connection = tracked("127.0.0.1", scopeRelayPort);
    EXPECT_EQ(catalog->snapshot().relayConnections, 1);
    connection->close();
}

TEST_F(ScopeFixture, AConnectionRefusingTheObserverIsForgottenAtOnce) {
    scope->start();
    auto connection = accepted("8.8.8.8", 50400);
    // Observers are added until the connection refuses one, so the scope's own registration in
    // track() is bound to fail. The connection comes from accepted() because tracking it earlier
    // would have registered the scope's observer in time.
    while (connection->addCloseObserver([] {})) {
    }
    uptimeAt(4);
    scope->track(*connection);
    const auto snapshot = catalog->snapshot();
    EXPECT_EQ(snapshot.directConnections, 0);
    EXPECT_EQ(snapshot.lastConnectionActivityUptime, 4.0);
    // Revision 1 is the start, 2 the connection being counted and 3 its removal. Without that
    // removal it would stay counted for good, as no close would be reported.
    EXPECT_EQ(snapshot.revision, 3u) << "counted, then forgotten";
    connection->close();
}

TEST_F(ScopeFixture, ConnectionsClosingAfterTheScopeChangeNothing) {
    scope->start();
    auto connection = tracked("8.8.8.8", 50400);
    scope->close();
    // Taken after the close, so any later change shows up as a difference.
    const auto closed = catalog->snapshot();
    connection->close();
    // This one is tracked by a scope already closed and closes after the scope is destroyed, so
    // nothing left on the connection may reach back into the scope.
    auto gone = tracked("8.8.8.8", 50401);
    scope.reset();
    gone->close();
    EXPECT_EQ(catalog->snapshot(), closed);
}

}  // namespace
}  // namespace vantely::testing
