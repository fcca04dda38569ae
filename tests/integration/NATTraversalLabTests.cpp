/*
 * Checks NAT traversal inside the network namespaces of a lab: what STUN servers see of a socket
 * behind two kinds of NAT, which addresses and routes a host with many interfaces reports, how
 * names resolve, and how datagrams for an IPv4 peer travel over NAT64. Every test skips when the
 * lab is absent and otherwise runs its body through inNamespace, opening its sockets there,
 * because a socket belongs to the namespace it is created in. The STUN tests share bindingThrough,
 * which sends requests and reads the answers on the fixture's loop. The expected addresses are
 * those of the lab's topology, so the two have to change together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "Platform/Core/Random.hpp"
#include "Platform/Net/RouteLookup.hpp"
#include "Platform/Runtime/Race.hpp"
#include "VantelyAccessClient/Transport/LocalCandidates.hpp"
#include "VantelyAccessClient/Transport/NumericAddressResolver.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Transport/TraversalNATProfile.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "tests/VantelyAccessClient/Transport/TransportTesting.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/netlab/DNS64Stub.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::TestLoop;
using testing::waitUntil;
namespace asio = runtime::asio;

// Two destinations are needed because one answer cannot show whether a NAT's mapping depends on
// the destination. The servers differ in address only, not in port.
const TraversalEndpoint firstSTUNServer{"198.20.0.10", 3478};
const TraversalEndpoint secondSTUNServer{"198.20.0.11", 3478};

/// The next datagram within `limit`, or nothing.
std::optional<TraversalDatagramSocket::Datagram> receiveWithin(TestLoop& loop, const TraversalDatagramSocket& socket,
                                                               std::chrono::milliseconds limit) {
    auto incoming = socket.incoming();
    auto waited = loop.run([incoming, limit]() {
        return runtime::withTimeout(runtime::Clock::continuous(), limit, incoming.next());
    });
    // The outer optional is empty on a timeout, the inner one when next() yields no datagram. Both
    // come back as nothing, so a caller cannot tell them apart.
    return waited ? *waited : std::nullopt;
}

/// The public endpoint a STUN server sees for `socket`, retrying lost
/// requests (the server may still be starting).
std::optional<TraversalEndpoint> bindingThrough(TestLoop& loop, TraversalDatagramSocket& socket,
                                                const TraversalEndpoint& server) {
    // With no answer at all this gives up after about 10 seconds: 40 attempts of 250 ms each.
    for (int attempt = 0; attempt < 40; ++attempt) {
        // STUN answers repeat the ID of their request, so with a fresh ID for each attempt a late
        // answer can be told from the current one.
        auto transaction = randomBytes(STUNBinding::transactionIDSize);
        socket.send(STUNBinding::request(transaction), server);
        // The 250 ms start again after each datagram. One from another source, or one that does
        // not parse as the answer, is dropped without ending the attempt.
        while (auto datagram = receiveWithin(loop, socket, 250ms)) {
            if (datagram->source != server) continue;
            if (auto mapped = STUNBinding::mappedEndpoint(datagram->bytes, transaction)) return mapped;
        }
    }
    return std::nullopt;
}

// Holds the loop that the sockets and coroutines of a test run on. The sockets are locals of the
// test bodies, so they are released before this member goes.
class NATTraversalLab : public testing::NetLabSuite {
protected:
    // The executor marks dependencies as given by the caller. Without one the whole set is
    // replaced, so a test that passes its own must include an executor, as the NAT64 test does.
    std::shared_ptr<TraversalDatagramSocket> open(TraversalDatagramSocket::Dependencies dependencies = {}) {
        if (!dependencies.executor) dependencies = testing::privateDependencies(loop.executor());
        return TraversalDatagramSocket::open(false, 64 * 1024, std::move(dependencies));
    }
    TestLoop loop;
};

TEST_F(NATTraversalLab, APortPreservingNATShowsOneMappingToEveryServer) {
    SKIP_WITHOUT_LAB();
    inNamespace("host1", [&] {
        auto socket = open();
        auto first = bindingThrough(loop, *socket, firstSTUNServer);
        auto second = bindingThrough(loop, *socket, secondSTUNServer);
        // Stops before an empty optional is dereferenced. A fatal assertion returns only from the
        // enclosing lambda, not from the test function.
        ASSERT_TRUE(first && second);
        EXPECT_EQ(*first, (TraversalEndpoint{"198.20.0.2", socket->port()}));
        EXPECT_EQ(*second, *first);
        TraversalNATProfile profile{{*first, *second}};
        EXPECT_TRUE(profile.isValid());
        EXPECT_TRUE(profile.predictedPorts().empty());  // nothing to predict: the mapping does not vary
    });
}

// The counterpart of the port-preserving case: the public address stays the same for both servers
// while the port changes, and that difference is what the profile needs to predict anything.
TEST_F(NATTraversalLab, AFullyRandomNATMapsEachDestinationToItsOwnPort) {
    SKIP_WITHOUT_LAB();
    inNamespace("host2", [&] {
        auto socket = open();
        auto first = bindingThrough(loop, *socket, firstSTUNServer);
        auto second = bindingThrough(loop, *socket, secondSTUNServer);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->address, "198.20.0.3");
        EXPECT_EQ(second->address, "198.20.0.3");
        EXPECT_NE(first->port, second->port);
        TraversalNATProfile profile{{*first, *second}};
        EXPECT_TRUE(profile.isValid());
        // The mapping varies by destination, so ports around the last one are worth trying.
        auto predicted = profile.predictedPorts();
        EXPECT_FALSE(predicted.empty());
        for (const auto& endpoint : predicted) EXPECT_EQ(endpoint.address, "198.20.0.3");
    });
}

// Takes both a learned mapping and the servers' own addresses, since either would be useless in
// the lab if the candidate check counted them as private.
TEST_F(NATTraversalLab, TheAddressesANATShowsPassAsPublic) {
    SKIP_WITHOUT_LAB();
    inNamespace("host1", [&] {
        auto socket = open();
        auto mapped = bindingThrough(loop, *socket, firstSTUNServer);
        ASSERT_TRUE(mapped);
        // The port is the smallest eligible one throughout, so the outcome depends on the address
        // alone.
        for (const auto& address : {mapped->address, firstSTUNServer.address, secondSTUNServer.address})
            EXPECT_TRUE((DirectRouteCandidate{address, DirectRouteCandidate::smallestEligiblePort}.isPublic())) << address;
    });
}

TEST_F(NATTraversalLab, CandidatesOfRealInterfacesFollowTheClassOrderAndCap) {
    SKIP_WITHOUT_LAB();
    inNamespace("multi", [&] {
        std::vector<std::string> expected{"192.168.10.20", "10.8.0.2",      "2001:db8:10::20",
                                          "2001:db8:8::2", "10.0.0.10",     "2001:db8:11::5",
                                          "192.168.10.21", "2001:db8:64::c633:6407"};
        for (int i = 11; i <= 18; ++i) expected.push_back("10.0.0." + std::to_string(i));
        std::vector<std::string> listed;
        for (const auto& endpoint : localInterfaceAddresses(5000, false)) {
            listed.push_back(endpoint.address);
            EXPECT_EQ(endpoint.port, 5000);
        }
        EXPECT_EQ(listed, expected);

        // Asking for loopback fills the list to its cap, yet both loopback addresses must be in
        // it: they may not be the entries that the cap cuts off.
        auto withLoopback = localInterfaceAddresses(5000, true);
        EXPECT_EQ(withLoopback.size(), largestLocalCandidateCount);
        for (const char* loopback : {"127.0.0.1", "::1"})
            EXPECT_NE(std::find(withLoopback.begin(), withLoopback.end(), TraversalEndpoint{loopback, 5000}),
                      withLoopback.end())
                << loopback;
    });
}

// Looks up the route kind for each sort of destination from a namespace with a tunnel, then uses
// host1 as the contrast without one.
TEST_F(NATTraversalLab, RouteKindsComeFromTheOutgoingLink) {
    SKIP_WITHOUT_LAB();
    inNamespace("multi", [&] {
        EXPECT_EQ(tunnelInterfacePresent(), true);
        struct Case {
            const char* address;
            std::optional<PeerRouteKind> kind;
        } cases[] = {
            {"10.8.0.9", PeerRouteKind::vpn},        {"2001:db8:8::9", PeerRouteKind::vpn},
            {"192.168.10.99", PeerRouteKind::physical}, {"10.0.0.99", PeerRouteKind::physical},
            {"127.0.0.1", PeerRouteKind::loopback},   {"192.168.10.20", PeerRouteKind::loopback},
            {"198.51.100.7", std::nullopt},           {"host.example", std::nullopt},
        };
        for (const auto& c : cases) EXPECT_EQ(testing::runToEnd(lookUpRouteKind(c.address)), c.kind) << c.address;
        EXPECT_TRUE(net::hasRoute(Bytes{10, 0, 0, 99}));
        EXPECT_FALSE(net::hasRoute(Bytes{198, 51, 100, 7}));
    });
    inNamespace("host1", [&] { EXPECT_EQ(tunnelInterfacePresent(), false); });
}

TEST_F(NATTraversalLab, NamesResolveFromTheHostsFileOfTheNamespace) {
    SKIP_WITHOUT_LAB();
    inNamespace("host1", [&] {
        asio::thread_pool blocking(1);  // started here, so its lookups see this namespace's files
        // Turns the callback interface into a blocking call. The promise is captured by reference,
        // which works because this frame waits for the result before it returns.
        auto resolve = [&](const std::string& host) {
            std::promise<std::vector<TraversalEndpoint>> done;
            resolveNumericAddresses(
                host, 3478, [&](std::vector<TraversalEndpoint> found) { done.set_value(std::move(found)); },
                blocking.get_executor());
            // Blocks without a limit, so the callback has to come for a failed lookup too, with an
            // empty list.
            auto found = done.get_future().get();
            // Sorted by address text, because the order in which a resolver returns addresses is
            // not under test.
            std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
            return found;
        };
        struct Case {
            const char* host;
            std::vector<TraversalEndpoint> expected;
        } cases[] = {
            {"stun-a.netlab.test", {{"198.20.0.10", 3478}}},
            {"stun.netlab.test", {{"198.20.0.10", 3478}, {"198.20.0.11", 3478}}},
            {"localhost", {}},           // loopback only
            {"absent.netlab.test", {}},  // no nameserver listens in the namespace
        };
        for (const auto& c : cases) EXPECT_EQ(resolve(c.host), c.expected) << c.host;

        // Checks that the result is cut to the cap and that each address starts with the expected
        // prefix, but not which of the addresses are kept.
        auto six = resolve("six.netlab.test");
        EXPECT_EQ(six.size(), largestResolvedAddressCount);
        for (const auto& endpoint : six) EXPECT_EQ(endpoint.address.rfind("198.20.1.", 0), 0u) << endpoint.address;
        blocking.join();
    });
}

TEST_F(NATTraversalLab, NAT64TranslationCarriesDatagramsBothWays) {
    SKIP_WITHOUT_LAB();
    inNamespace("multi", [&] {
        // The namespace's nameserver answers with the lab's NAT64 prefix; 198.51.100.7
        // is then reached at 2001:db8:64::c633:6407, which the multi namespace owns.
        testing::DNS64Stub dns64("2001:db8:64::/96", "127.0.0.1", 53);
        asio::thread_pool blocking(2);  // started here, so its lookups see this namespace
        // These options hold the pool's executor. The pool is declared before the socket and so
        // outlives it, together with the lookups the socket starts.
        NumericAddressResolver::Options resolver{NumericAddressResolver::dns64Lookup(), runtime::Clock::continuous(),
                                                 blocking.get_executor(), loop.executor()};
        auto socket = open(testing::privateDependencies(loop.executor(), [resolver](std::string ipv4) {
            return NumericAddressResolver::ipv6Equivalent(std::move(ipv4), 17, resolver);
        }));
        // Opened with the default dependencies, without the translating resolver. It sits in the
        // same namespace, which owns the NAT64 address, so no separate translator has to run.
        auto peer = open();
        // The translated address carries the IPv4 one in its last 32 bits: 198, 51, 100 and 7 are
        // c6, 33, 64 and 07 in hexadecimal, hence c633:6407.
        TraversalEndpoint ipv4Peer{"198.51.100.7", peer->port()};

        // No IPv4 route here: the first send goes to the IPv4 address and fails as unreachable.
        EXPECT_FALSE(socket->send(Bytes{1}, ipv4Peer));
        EXPECT_EQ(socket->statistics().sendNetworkUnavailable, 1);
        // The lookup finishes on other threads, so its result is polled for. Sending again before
        // it is cached would fail like the first time.
        waitUntil([&] { return socket->networkEndpoint(ipv4Peer).address == "2001:db8:64::c633:6407"; },
                  "translation cached");
        EXPECT_EQ(socket->networkEndpoint(ipv4Peer).port, peer->port());

        EXPECT_TRUE(socket->send(Bytes{2}, ipv4Peer));
        // Only the second datagram counts as translated; the first never left the host.
        EXPECT_EQ(socket->statistics().nat64Packets, 1);
        auto request = receiveWithin(loop, *peer, 5000ms);
        ASSERT_TRUE(request);
        // Each datagram has its own payload, so receiving 2 shows that the failed first send was
        // not queued and delivered later.
        EXPECT_EQ(request->bytes, Bytes{2});
        EXPECT_TRUE(peer->send(Bytes{3}, request->source));
        auto reply = receiveWithin(loop, *socket, 5000ms);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->source, ipv4Peer);  // mapped back to the IPv4 endpoint
        blocking.join();
    });
}

// Calls the lookup directly, without a socket, in one namespace with an IPv4 route to the
// destination and one without.
TEST_F(NATTraversalLab, OnlyAHostWithoutAnIPv4RouteTranslates) {
    SKIP_WITHOUT_LAB();
    struct Case {
        const char* role;
        const char* prefix;
        const char* destination;
        std::optional<std::string> equivalent;
    } cases[] = {
        // Dual-stack behind a NAT: IPv4 reaches the server, whatever the nameserver offers.
        {"host1", "64:ff9b::/96", "198.20.0.10", std::nullopt},
        // No IPv4 route leaves this namespace: only the NAT64 address reaches the peer.
        {"multi", "2001:db8:64::/96", "198.51.100.7", "2001:db8:64::c633:6407"},
    };
    for (const auto& c : cases) {
        inNamespace(c.role, [&] {
            // Lives for one case only, so each namespace gets its own server with its own prefix
            // on its own loopback address.
            testing::DNS64Stub dns64(c.prefix, "127.0.0.1", 53);  // the nameserver of the namespace's resolv.conf
            auto nameserver = net::systemDNSServer();
            ASSERT_TRUE(nameserver);
            // The control for the next check: with a prefix on offer in both namespaces, an empty
            // result for host1 must come from its IPv4 route and not from a lack of DNS64.
            EXPECT_FALSE(net::discoverNAT64Prefixes(*nameserver, NumericAddressResolver::answerTimeout).empty())
                << c.role << " has DNS64";
            EXPECT_EQ(NumericAddressResolver::dns64Lookup()(c.destination, 17), c.equivalent) << c.role;
        });
    }
}

}  // namespace
}  // namespace vantely
