/*
 * Checks how a recorded route selection turns into the connection path reported for a stream. A
 * pure mapping gives the kind and, if the selection has one, the route. The observation keeps the
 * latest record and asks the underlying stream only when a TCP kind came without a route. Before
 * the first record and after a close it answers nothing. The fake stream counts its calls, so the
 * tests can tell a stored answer from a fetched one.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "VantelyAccessClient/Transport/GatewayPathObservation.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Kind = GatewayConnectionPath::Kind;
using Selection = InternetRouteSelection;

/// An underlying stream that answers a route and counts what it is asked.
struct Underlying {
    // Read at each call, so a test can change the route after it has made the stream.
    std::optional<PeerRouteKind> route = PeerRouteKind::physical;
    std::atomic<int> asked{0};
    std::atomic<int> closed{0};

    // The callbacks hold a pointer to this struct, which therefore has to outlive the streams it
    // hands out.
    GatewayByteStream stream() {
        GatewayByteStream stream;
        stream.connectionPath = [this]() -> std::optional<GatewayConnectionPath> {
            ++asked;
            // The kind is relay whatever was recorded. An answer with another kind shows that only
            // the route was taken from here.
            return GatewayConnectionPath{Kind::relay, route};
        };
        stream.close = [this] { ++closed; };
        return stream;
    }
};

struct PathCase {
    const char* name;
    Selection selection;
    GatewayConnectionPath path;

    friend void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }
};

class RecordedSelection : public ::testing::TestWithParam<PathCase> {};

TEST_P(RecordedSelection, MapsToItsPath) {
    EXPECT_EQ(GatewayPathObservation::pathOf(GetParam().selection), GetParam().path);
}

// For UDP the kind follows the address text. The full dotted address gives udp4, while the IPv6
// address, the host name and the short form "10.1" all give udp6. Selections that carry no route
// map to an absent one.
INSTANTIATE_TEST_SUITE_P(
    Selections, RecordedSelection,
    ::testing::Values(
        PathCase{"directTCP", {Selection::DirectTCP{PeerRouteKind::vpn}}, {Kind::directTCP, PeerRouteKind::vpn}},
        PathCase{"directInternet", {Selection::DirectInternet{}}, {Kind::mappedTCP, std::nullopt}},
        PathCase{"udpIPv4", {Selection::DirectUDP{"198.51.100.7", 50000, 20ms, PeerRouteKind::physical}},
                 {Kind::udp4, PeerRouteKind::physical}},
        PathCase{"udpIPv6", {Selection::DirectUDP{"2001:db8::1", 50000, 20ms, PeerRouteKind::other}},
                 {Kind::udp6, PeerRouteKind::other}},
        PathCase{"udpHostName", {Selection::DirectUDP{"relay.example", 50000, 20ms, PeerRouteKind::unknown}},
                 {Kind::udp6, PeerRouteKind::unknown}},
        PathCase{"udpShortIPv4", {Selection::DirectUDP{"10.1", 50000, 20ms, PeerRouteKind::unknown}},
                 {Kind::udp6, PeerRouteKind::unknown}},
        PathCase{"localNetwork", {Selection::LocalNetwork{}}, {Kind::localTCP, std::nullopt}},
        PathCase{"relay", {Selection::Relay{}}, {Kind::relay, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

// The underlying stream would have an answer, yet without a record it is not even asked.
TEST(GatewayPathObservation, AnswersNothingBeforeARecord) {
    Underlying underlying;
    GatewayPathObservation observation;
    EXPECT_FALSE(observation.connectionPath(underlying.stream()));
    EXPECT_EQ(underlying.asked, 0);
}

TEST(GatewayPathObservation, ATCPKindWithoutRouteAsksTheUnderlyingStreamEveryTime) {
    Underlying underlying;
    auto stream = underlying.stream();
    GatewayPathObservation observation;
    observation.record({Selection::LocalNetwork{}});
    EXPECT_EQ(observation.connectionPath(stream), (GatewayConnectionPath{Kind::localTCP, PeerRouteKind::physical}));
    // The second call must see this change, so the fetched route is not cached: two calls, two
    // asks.
    underlying.route = std::nullopt;
    EXPECT_EQ(observation.connectionPath(stream), (GatewayConnectionPath{Kind::localTCP, std::nullopt}));
    EXPECT_EQ(underlying.asked, 2);
}

// Three reasons not to ask: a UDP path that has its route, a TCP path that has its route, and a
// relay, which lacks one but is no TCP kind. Each record also replaces the one before it.
TEST(GatewayPathObservation, AClassifiedOrUDPPathNeverAsks) {
    Underlying underlying;
    auto stream = underlying.stream();
    GatewayPathObservation observation;
    observation.record({Selection::DirectUDP{"203.0.113.9", 50001, 5ms, PeerRouteKind::vpn}});
    EXPECT_EQ(observation.connectionPath(stream), (GatewayConnectionPath{Kind::udp4, PeerRouteKind::vpn}));
    observation.record({Selection::DirectTCP{PeerRouteKind::loopback}});
    EXPECT_EQ(observation.connectionPath(stream), (GatewayConnectionPath{Kind::directTCP, PeerRouteKind::loopback}));
    observation.record({Selection::Relay{}});
    EXPECT_EQ(observation.connectionPath(stream), (GatewayConnectionPath{Kind::relay, std::nullopt}));
    EXPECT_EQ(underlying.asked, 0);
}

TEST(GatewayPathObservation, CloseForgetsThePathForGoodAndClosesTheStream) {
    Underlying underlying;
    auto stream = underlying.stream();
    GatewayPathObservation observation;
    observation.record({Selection::Relay{}});
    observation.close(stream);
    EXPECT_EQ(underlying.closed, 1);
    // This selection carries its own route and would be answered without asking, so the empty
    // result shows that a record after the close is ignored.
    observation.record({Selection::DirectTCP{PeerRouteKind::physical}});
    EXPECT_FALSE(observation.connectionPath(stream));
}

// An absent route is a value of its own and equals only another absent one. The lookup by name
// gives an empty result for a name that is no case.
TEST(GatewayConnectionPath, AbsentRouteDiffersFromAnyRoute) {
    EXPECT_NE((GatewayConnectionPath{Kind::directTCP, std::nullopt}),
              (GatewayConnectionPath{Kind::directTCP, PeerRouteKind::physical}));
    EXPECT_EQ((GatewayConnectionPath{Kind::relay, std::nullopt}), (GatewayConnectionPath{Kind::relay, std::nullopt}));
    EXPECT_EQ(caseNamed<Kind>("mappedTCP"), Kind::mappedTCP);
    EXPECT_FALSE(caseNamed<Kind>("quic"));
}

}  // namespace
}  // namespace vantely
