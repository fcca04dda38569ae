#include <gtest/gtest.h>

#include <chrono>

#include "Platform/Core/Random.hpp"
#include "Platform/Runtime/Race.hpp"
#include "VantelyAccessClient/Transport/LocalCandidates.hpp"
#include "VantelyAccessClient/Transport/NumericAddressResolver.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Transport/TraversalNATProfile.hpp"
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

const TraversalEndpoint firstSTUNServer{"203.0.113.10", 3478};
const TraversalEndpoint secondSTUNServer{"203.0.113.11", 3478};

/// The next datagram within `limit`, or nothing.
std::optional<TraversalDatagramSocket::Datagram> receiveWithin(TestLoop& loop, const TraversalDatagramSocket& socket,
                                                               std::chrono::milliseconds limit) {
    auto incoming = socket.incoming();
    auto waited = loop.run([incoming, limit]() {
        return runtime::withTimeout(runtime::Clock::continuous(), limit, incoming.next());
    });
    return waited ? *waited : std::nullopt;
}

/// The public endpoint a STUN server sees for `socket`, retrying lost
/// requests (the server may still be starting).
std::optional<TraversalEndpoint> bindingThrough(TestLoop& loop, TraversalDatagramSocket& socket,
                                                const TraversalEndpoint& server) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        auto transaction = randomBytes(STUNBinding::transactionIDSize);
        socket.send(STUNBinding::request(transaction), server);
        while (auto datagram = receiveWithin(loop, socket, 250ms)) {
            if (datagram->source != server) continue;
            if (auto mapped = STUNBinding::mappedEndpoint(datagram->bytes, transaction)) return mapped;
        }
    }
    return std::nullopt;
}

class NATTraversalLab : public testing::NetLabSuite {
protected:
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
        ASSERT_TRUE(first && second);
        EXPECT_EQ(*first, (TraversalEndpoint{"203.0.113.2", socket->port()}));
        EXPECT_EQ(*second, *first);
        TraversalNATProfile profile{{*first, *second}};
        EXPECT_TRUE(profile.isValid());
        EXPECT_TRUE(profile.predictedPorts().empty());  // nothing to predict: the mapping does not vary
    });
}

TEST_F(NATTraversalLab, AFullyRandomNATMapsEachDestinationToItsOwnPort) {
    SKIP_WITHOUT_LAB();
    inNamespace("host2", [&] {
        auto socket = open();
        auto first = bindingThrough(loop, *socket, firstSTUNServer);
        auto second = bindingThrough(loop, *socket, secondSTUNServer);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->address, "203.0.113.3");
        EXPECT_EQ(second->address, "203.0.113.3");
        EXPECT_NE(first->port, second->port);
        TraversalNATProfile profile{{*first, *second}};
        EXPECT_TRUE(profile.isValid());
        // The mapping varies by destination, so ports around the last one are worth trying.
        auto predicted = profile.predictedPorts();
        EXPECT_FALSE(predicted.empty());
        for (const auto& endpoint : predicted) EXPECT_EQ(endpoint.address, "203.0.113.3");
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

        auto withLoopback = localInterfaceAddresses(5000, true);
        EXPECT_EQ(withLoopback.size(), largestLocalCandidateCount);
        for (const char* loopback : {"127.0.0.1", "::1"})
            EXPECT_NE(std::find(withLoopback.begin(), withLoopback.end(), TraversalEndpoint{loopback, 5000}),
                      withLoopback.end())
                << loopback;
    });
}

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
    });
    inNamespace("host1", [&] { EXPECT_EQ(tunnelInterfacePresent(), false); });
}

TEST_F(NATTraversalLab, NAT64TranslationCarriesDatagramsBothWays) {
    SKIP_WITHOUT_LAB();
    // The DNS64 server answers with the lab's NAT64 prefix; 198.51.100.7 is then
    // reached at 2001:db8:64::c633:6407, which the multi namespace owns.
    testing::DNS64Stub dns64("2001:db8:64::/96");
    asio::thread_pool blocking(2);
    NumericAddressResolver::Options resolver{
        NumericAddressResolver::dns64Lookup(net::DNSServer{{127, 0, 0, 1}, dns64.port()}),
        runtime::Clock::continuous(), blocking.get_executor(), loop.executor()};
    auto dependencies = testing::privateDependencies(loop.executor(), [resolver](std::string ipv4) {
        return NumericAddressResolver::ipv6Equivalent(std::move(ipv4), 17, resolver);
    });
    inNamespace("multi", [&] {
        auto socket = open(dependencies);
        auto peer = open();
        TraversalEndpoint ipv4Peer{"198.51.100.7", peer->port()};

        // No IPv4 route here: the first send goes to the IPv4 address and fails as unreachable.
        EXPECT_FALSE(socket->send(Bytes{1}, ipv4Peer));
        EXPECT_EQ(socket->statistics().sendNetworkUnavailable, 1);
        waitUntil([&] { return socket->networkEndpoint(ipv4Peer).address == "2001:db8:64::c633:6407"; },
                  "translation cached");
        EXPECT_EQ(socket->networkEndpoint(ipv4Peer).port, peer->port());

        EXPECT_TRUE(socket->send(Bytes{2}, ipv4Peer));
        EXPECT_EQ(socket->statistics().nat64Packets, 1);
        auto request = receiveWithin(loop, *peer, 5000ms);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->bytes, Bytes{2});
        EXPECT_TRUE(peer->send(Bytes{3}, request->source));
        auto reply = receiveWithin(loop, *socket, 5000ms);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->source, ipv4Peer);  // mapped back to the IPv4 endpoint
    });
    blocking.join();
}

}  // namespace
}  // namespace vantely
