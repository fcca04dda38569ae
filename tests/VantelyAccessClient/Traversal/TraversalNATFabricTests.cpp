// The in-memory NAT fabric itself: what each kind of NAT maps and lets in,
// and what its STUN servers answer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Transport/TraversalNATProfile.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalNATFabric.hpp"

namespace vantely::testing {
namespace {

using NAT = TraversalNATFabric::NAT;

const TraversalEndpoint& firstFabricSTUN = TraversalNATFabric::firstSTUNServer;
const TraversalEndpoint& secondFabricSTUN = TraversalNATFabric::secondSTUNServer;

/// The next datagram that reached `io`; each comes in a batch of its own.
std::optional<TraversalDatagramSocket::Datagram> nextArrival(runtime::testing::TestLoop& loop,
                                                             const TraversalDatagramIO& io) {
    auto batch = loop.run(io.nextBatch());
    if (!batch) return std::nullopt;
    EXPECT_EQ(batch->size(), 1u);
    return TraversalDatagramSocket::Datagram{Bytes(batch->bytes(0).begin(), batch->bytes(0).end()), batch->source(0)};
}

/// What a STUN server told `io` its public endpoint is.
TraversalEndpoint askSTUN(runtime::testing::TestLoop& loop, const TraversalDatagramIO& io,
                          const TraversalEndpoint& server) {
    Bytes transaction = makeTransactionID();
    io.send(STUNBinding::request(transaction), server);
    auto answer = nextArrival(loop, io);
    EXPECT_TRUE(answer);
    if (!answer) return {};
    EXPECT_EQ(answer->source, server);
    return STUNBinding::mappedEndpoint(answer->bytes, transaction).value_or(TraversalEndpoint{});
}

TEST(TraversalNATFabric, EachKindOfNATMapsAsItsNameSays) {
    runtime::testing::TestLoop loop;
    auto fabric = TraversalNATFabric::withTwoSTUNServers();
    auto independent = fabric->addNAT(NAT::endpointIndependent("198.20.0.2"));
    auto stride = fabric->addNAT(NAT::fixedStride("198.20.1.2", -3, 30000));
    auto random = fabric->addNAT(NAT::random("198.20.2.2"));

    auto independentSocket = fabric->socketsBehind(independent)(false);
    EXPECT_EQ(askSTUN(loop, independentSocket, firstFabricSTUN), (TraversalEndpoint{"198.20.0.2", 20000}));
    EXPECT_EQ(askSTUN(loop, independentSocket, secondFabricSTUN), (TraversalEndpoint{"198.20.0.2", 20000}));

    auto strideSocket = fabric->socketsBehind(stride)(false);
    EXPECT_EQ(askSTUN(loop, strideSocket, firstFabricSTUN), (TraversalEndpoint{"198.20.1.2", 30000}));
    EXPECT_EQ(askSTUN(loop, strideSocket, secondFabricSTUN), (TraversalEndpoint{"198.20.1.2", 29997}));
    // Asking again keeps the mapping; a new socket continues the stride.
    EXPECT_EQ(askSTUN(loop, strideSocket, firstFabricSTUN), (TraversalEndpoint{"198.20.1.2", 30000}));
    EXPECT_EQ(askSTUN(loop, fabric->socketsBehind(stride)(true), firstFabricSTUN),
              (TraversalEndpoint{"198.20.1.2", 29994}));

    auto randomSocket = fabric->socketsBehind(random)(false);
    auto first = askSTUN(loop, randomSocket, firstFabricSTUN);
    auto second = askSTUN(loop, randomSocket, secondFabricSTUN);
    EXPECT_EQ(first.address, "198.20.2.2");
    EXPECT_NE(first.port, second.port);
    auto profile = TraversalNATProfile{{first, second}};
    EXPECT_TRUE(profile.isValid());
}

TEST(TraversalNATFabric, OnlyAnEndpointAMappingSentToGetsIn) {
    runtime::testing::TestLoop loop;
    auto fabric = TraversalNATFabric::withTwoSTUNServers();
    auto left = fabric->addNAT(NAT::endpointIndependent("198.20.0.2"));
    auto right = fabric->addNAT(NAT::endpointIndependent("198.20.1.2", 30000));
    auto leftSocket = fabric->socketsBehind(left)(false);
    auto rightSocket = fabric->socketsBehind(right)(false);
    auto leftPublic = askSTUN(loop, leftSocket, firstFabricSTUN);
    auto rightPublic = askSTUN(loop, rightSocket, firstFabricSTUN);

    // The right side has not sent to the left one yet: its NAT drops this.
    leftSocket.send(Bytes{1}, rightPublic);
    // Now it has, and the left side's mapping knows the right one too.
    rightSocket.send(Bytes{2}, leftPublic);
    leftSocket.send(Bytes{3}, rightPublic);
    // Nowhere in the fabric: dropped before the NAT, which maps nothing for it.
    leftSocket.send(Bytes{4}, {"10.0.1.2", 5000});

    auto atLeft = nextArrival(loop, leftSocket);
    ASSERT_TRUE(atLeft);
    EXPECT_EQ(atLeft->bytes, Bytes{2});
    EXPECT_EQ(atLeft->source, rightPublic);
    auto atRight = nextArrival(loop, rightSocket);
    ASSERT_TRUE(atRight);
    EXPECT_EQ(atRight->bytes, Bytes{3});
    EXPECT_EQ(atRight->source, leftPublic);

    auto traffic = fabric->traffic();
    ASSERT_EQ(traffic.size(), 5u);
    EXPECT_FALSE(traffic[2].delivered);
    EXPECT_TRUE(traffic[3].delivered);
    EXPECT_TRUE(traffic[4].delivered);
}

}  // namespace
}  // namespace vantely::testing
