#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "VantelyAccessClient/Routes/InternetPeerNetworking.hpp"
#include "tests/VantelyAccessClient/Routes/InternetRouteTesting.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"

// The connect plans over real hosts on loopback: the relay route is a
// stand-in whose tunnel endpoint is the host's listener, the direct stage
// dials the host through a path policy that maps the published public
// candidate to loopback, and the local network has no DNS-SD daemon here.

namespace vantely {
namespace {

using runtime::testing::TestLoop;
using testing::failureOf;
using Transport = RouteAttemptDiagnostics::Transport;
using End = RouteAttemptDiagnostics::End;

/// A public-looking candidate of the host; the policy dials loopback instead.
const DirectRouteCandidate publishedCandidate{"198.20.0.5", 50000};

class InternetPeerNetworkingTest : public ::testing::Test {
protected:
    // The environment records into the fixture's span log, so a test that prepares several
    // connections finds all their spans together.
    InternetRouteEnvironment environment(const testing::StandInRelayRoutes& relays,
                                         std::optional<net::HostPortEndpoint> directTarget = std::nullopt) {
        InternetRouteEnvironment environment(relays.factory());
        // Without a direct target the policy dials port 9 on loopback, not the test's host, so a
        // direct win has to be asked for by passing the host's endpoint.
        environment.policy = testing::policyDiallingOnly(directTarget.value_or(net::HostPortEndpoint{"127.0.0.1", 9}));
        // A new budget for each environment keeps the direct attempts of one plan from counting
        // against another's.
        environment.budget = std::make_shared<DirectAttemptBudget>();
        // A fixed time makes the plan repeatable, and it is the same value that the relay request
        // is later expected to carry.
        environment.now = [] { return testing::planNow; };
        environment.record = log.recorder();
        return environment;
    }

    // The caller picks only the switches and the direct target; the networking is always built as
    // qualified and reports its paths to the fixture.
    PreparedPairedLANConnection preparePaired(const testing::PairedTestHost& host, const testing::StandInRelayRoutes& relays,
                                              TransportTestPolicy policy, bool includesLocalNetwork,
                                              std::optional<net::HostPortEndpoint> directTarget = std::nullopt) {
        auto networking = InternetPeerNetworking::paired(rendezvous.transport(policy), true, includesLocalNetwork,
                                                         paths.onPath(), host.controller.identityProvider(),
                                                         environment(relays, directTarget));
        return networking.prepare(host.request());
    }

    std::vector<Transport> spanTransports() const {
        std::vector<Transport> transports;
        for (const auto& span : log.spans()) transports.push_back(span.transport);
        // Racing roads record in no fixed order, so the list is sorted before it is compared.
        std::sort(transports.begin(), transports.end());
        return transports;
    }

    TestLoop loop;
    testing::CountingRendezvous rendezvous;
    testing::HeardPaths paths;
    testing::SpanLog log;
};

/// Every road fails at once, so a start shows which roads the plan had.
void failEveryRelayRoad(testing::StandInRelayRoute& route) {
    // Both calls have to fail: the start feeds the tunnel road, while the allocation supplies the
    // candidates for the direct one. Leaving either unanswered would keep the plan waiting.
    route.failStart(std::make_exception_ptr(PeerTLSFailure(PeerTLSError::unavailable)));
    route.failAllocation(std::make_exception_ptr(PeerTLSFailure(PeerTLSError::unavailable)));
}

struct PlanShape {
    const char* name;
    bool directTCP;
    bool includesLocalNetwork;
    std::vector<Transport> roads;

    // GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
    // raw bytes of the struct.
    friend void PrintTo(const PlanShape& shape, std::ostream* out) { *out << shape.name; }
};

class InternetPlanShape : public InternetPeerNetworkingTest, public ::testing::WithParamInterface<PlanShape> {};

TEST_P(InternetPlanShape, RacesTheRoadsTheSwitchesAllow) {
    const auto& shape = GetParam();
    testing::PairedTestHost host;
    // The function is applied to the route the factory makes, so its failures are in place before
    // the plan starts.
    testing::StandInRelayRoutes relays(failEveryRelayRoad);
    auto prepared = preparePaired(host, relays, TransportTestPolicy{shape.directTCP, true}, shape.includesLocalNetwork);
    EXPECT_TRUE(log.spans().empty()) << "preparing starts nothing";

    // Only the fact of a failure matters here; which road's error comes out is the business of the
    // race tests.
    EXPECT_NE(failureOf([&] { loop.run(prepared.start()); }), "none");
    auto expected = shape.roads;
    // Sorted like the recorded transports, so the order in which a case lists its roads carries no
    // meaning.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(spanTransports(), expected);
    for (const auto& span : log.spans()) EXPECT_EQ(span.ends, 1) << caseName(span.transport);
    EXPECT_EQ(*rendezvous.sends, 0) << "the relay route is the plan's only way to the service";
    EXPECT_GE(relays.only()->closes, 1) << "a race without a winner closes the relay route";
}

// In the first case the local network is switched on but direct TCP is off, and only the adaptive
// road remains: the directTCP switch governs the local road too. With it on, mappedTCP always
// joins and localTCP follows its own switch.
INSTANTIATE_TEST_SUITE_P(
    Switches, InternetPlanShape,
    ::testing::Values(PlanShape{"directForbiddenRelayOnlyEvenWithLocal", false, true, {Transport::adaptive}},
                      PlanShape{"directAllowedLocalNot", true, false, {Transport::adaptive, Transport::mappedTCP}},
                      PlanShape{"everyRoad", true, true, {Transport::adaptive, Transport::mappedTCP, Transport::localTCP}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InternetPeerNetworkingTest, ADirectWinIsReportedOnceAndClosesTheRelayRoute) {
    // Declared before the plan is prepared, so it is already listening when the offer is checked.
    // It is separate from the fixture's log, which serves the spans.
    testing::RecordedEvents processWide;
    testing::PairedTestHost host;
    host.start(loop);
    testing::StandInRelayRoutes relays;  // the tunnel never comes up
    // The host's endpoint becomes the policy's target: the plan believes it dials the published
    // candidate, while the connection lands on this host.
    auto prepared = preparePaired(host, relays, TransportTestPolicy::defaultPolicy(), false, host.endpoint());
    auto relay = relays.only();
    // Only the allocation is answered. The tunnel's start stays open, so the direct road is the
    // only one that can win.
    relay->answerAllocation(testing::allocationOffering(host.host.device, relay->request.route, {publishedCandidate}));

    GatewayPeerIdentity identity = loop.run(prepared.start());
    EXPECT_EQ(identity.publicKey, host.host.device.device.publicKey);
    // The echo comes back only once the host has read the hello and kept the binding.
    EXPECT_TRUE(testing::echoes(loop, prepared.stream, "direct"));
    ASSERT_EQ(host.admitted().size(), 1u);
    EXPECT_EQ(identity.channelBinding, host.admitted().front()) << "the host proved on this very channel";

    auto heard = paths.heard();
    ASSERT_EQ(heard.size(), 1u);
    auto* direct = std::get_if<InternetRouteSelection::DirectInternet>(&heard.front().value);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->evidence.candidate, publishedCandidate);
    EXPECT_EQ(direct->evidence.heartbeatSequence, 7u);
    EXPECT_EQ(prepared.stream.connectionPath()->kind, GatewayConnectionPath::Kind::mappedTCP);
    // The tunnel lost, so the plan closes its relay route while the winning direct stream is still
    // in use.
    EXPECT_GE(relay->closes, 1);
    EXPECT_FALSE(prepared.localHost());

    prepared.stream.close();
    for (const auto& span : log.spans()) EXPECT_EQ(span.ends, 1) << caseName(span.transport);
    auto events = processWide.events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& event) { return event.directDiscovery.has_value(); }), 1)
        << "the offer's check is recorded";
}

TEST_F(InternetPeerNetworkingTest, ARelayWinIsReportedWhenTheTunnelKnowsItsPathAndOnEverySwitch) {
    testing::PairedTestHost host;
    host.start(loop);
    testing::StandInRelayRoutes relays;
    // With direct TCP off, only the relay road is left even though the local network is included,
    // so the tunnel has no rival.
    auto prepared = preparePaired(host, relays, TransportTestPolicy{false, true}, true);
    auto relay = relays.only();
    relay->answerStart(host.endpoint());

    GatewayPeerIdentity identity = loop.run(prepared.start());
    EXPECT_EQ(identity.publicKey, host.host.device.device.publicKey);
    EXPECT_TRUE(relay->startedCarriageOnly);
    // Winning alone reports no selection: the tunnel is up, but which way it carries traffic is
    // still unknown.
    EXPECT_TRUE(paths.heard().empty()) << "no path yet";
    EXPECT_FALSE(prepared.stream.connectionPath());

    // Two reports in a row stand for a tunnel that begins over the relay and then moves to direct
    // UDP. Each must be heard, in this order, with the address, port 51000, 12 ms round trip and
    // route kind carried over.
    relay->reportPath(PeerCarriagePath{PeerCarriagePath::Relay{}});
    PeerCarriagePath::DirectUDP udp{"198.20.0.7", 51000, std::chrono::milliseconds(12), PeerRouteKind::physical};
    relay->reportPath(PeerCarriagePath{udp});
    std::vector<InternetRouteSelection> expected{
        {InternetRouteSelection::Relay{}},
        {InternetRouteSelection::DirectUDP{udp.address, udp.port, udp.roundTrip, udp.route}}};
    EXPECT_EQ(paths.heard(), expected);
    EXPECT_EQ(prepared.stream.connectionPath()->kind, GatewayConnectionPath::Kind::udp4);
    EXPECT_TRUE(testing::echoes(loop, prepared.stream, "tunnel"));
    EXPECT_EQ(relay->closes, 0) << "the winning tunnel stays";

    prepared.stream.close();
    EXPECT_GE(relay->closes, 1) << "closing the stream ends the plan";
    EXPECT_FALSE(prepared.stream.connectionPath());
}

TEST_F(InternetPeerNetworkingTest, AGuestReachesItsHostOverTheTunnelWithTheHostsBinding) {
    testing::GuestTestHost host;
    host.start(loop);
    testing::StandInRelayRoutes relays;
    auto prepared = InternetPeerNetworking::guestRoutes(host.request(), rendezvous.transport(), false, paths.onPath(),
                                                        environment(relays));
    auto relay = relays.only();
    // A guest's route is named by the invitation and the host device, where a paired one is named
    // by the group and the host device.
    EXPECT_EQ(relay->request.route, (AccessRoute{AccessRoute::Temporary{host.share.invitation().id,
                                                                        host.share.host.device.id}}));
    relay->answerStart(host.endpoint());

    TemporaryGatewayPeerIdentity identity = loop.run(prepared.start());
    EXPECT_EQ(identity.device, host.share.host.device);
    EXPECT_TRUE(testing::echoes(loop, prepared.stream, "guest"));
    ASSERT_EQ(host.admitted().size(), 1u);
    // Both ends hold the same channel binding, so the host's proof belongs to this connection and
    // could not have come from another one.
    EXPECT_EQ(identity.channelBinding, host.admitted().front());
    prepared.stream.close();
}

struct RefusedInvitation {
    const char* name;
    // A function and not a finished invitation, because the parameter table is built before any
    // test host exists to sign one.
    std::function<SignedPairing<TemporaryInvitation>(const testing::TestInvitation&)> invitation;

    friend void PrintTo(const RefusedInvitation& c, std::ostream* out) { *out << c.name; }
};

class InternetGuestRefusal : public InternetPeerNetworkingTest,
                             public ::testing::WithParamInterface<RefusedInvitation> {};

TEST_P(InternetGuestRefusal, FailsEveryOperationWithTheChecksErrorAndContactsNothing) {
    testing::GuestTestHost host;
    auto invitation = GetParam().invitation(host.share);
    // The expected error comes from the check itself, so the test demands that the plan passes on
    // the same failure without naming it here.
    auto expected = failureOf([&] { TemporaryLANNetworking::verifyInvitation(invitation); });
    // If the check accepted the invitation, the comparisons below would be looking for an
    // operation that succeeds, so the test stops.
    ASSERT_NE(expected, "none");
    testing::StandInRelayRoutes relays;

    // Preparing does not throw for a refused invitation. The error is kept and comes out of each
    // later operation instead.
    auto prepared = InternetPeerNetworking::guestRoutes(host.requestFor(invitation), rendezvous.transport(), true,
                                                        paths.onPath(), environment(relays));
    EXPECT_EQ(failureOf([&] { loop.run(prepared.start()); }), expected);
    EXPECT_EQ(failureOf([&] { loop.run(prepared.stream.receive(1)); }), expected);
    EXPECT_EQ(failureOf([&] { loop.run(prepared.stream.send(Bytes{1}, GatewayWritePermit::unrestricted())); }), expected);
    // Setting a deadline and closing have no result to carry the error, so on a refused connection
    // they must simply do nothing visible.
    prepared.stream.setAuthorizationDeadline(runtime::ContinuousClock::now());
    prepared.stream.close();
    EXPECT_FALSE(prepared.stream.connectionPath());
    EXPECT_FALSE(prepared.stream.transportSnapshot());
    EXPECT_TRUE(relays.made().empty());
    EXPECT_EQ(*rendezvous.sends, 0);
    EXPECT_TRUE(log.spans().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Invitations, InternetGuestRefusal,
    ::testing::Values(RefusedInvitation{"lifetimeOver600Seconds",
                                        [](const testing::TestInvitation& share) {
                                            auto invitation = share.invitation();
                                            // One second beyond 600: an invitation created at 1000
                                            // would expire at 1601. It is signed after the change,
                                            // so the signature holds and only the lifetime can be
                                            // refused.
                                            invitation.expiresAt = invitation.createdAt + 601;
                                            return share.host.sign(invitation);
                                        }},
                      RefusedInvitation{"signedByAnotherDevice",
                                        [](const testing::TestInvitation& share) {
                                            // The invitation itself is unchanged and its lifetime
                                            // acceptable, which leaves the foreign signature as
                                            // the only ground for refusal.
                                            return testing::TestDevice::make("Impostor").sign(share.invitation());
                                        }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InternetPeerNetworkingTest, AGuestWithoutATLSIdentityFailsEveryRoadForIt) {
    testing::GuestTestHost host;
    host.start(loop);
    testing::StandInRelayRoutes relays;
    auto request = host.request();
    request.tlsIdentity.reset();
    auto prepared = InternetPeerNetworking::guestRoutes(request, rendezvous.transport(TransportTestPolicy{false, true}),
                                                        false, paths.onPath(), environment(relays));
    auto relay = relays.only();
    // The tunnel is given a working endpoint, so the failure can come only from the absent
    // identity and not from an unreachable host.
    relay->answerStart(host.endpoint());
    EXPECT_EQ(failureOf([&] { loop.run(prepared.start()); }), "PeerTLSError.identityUnavailable");
    // The identity callback handed to the relay route reports the same error, so a road that asks
    // for it later fails for the same reason.
    EXPECT_EQ(failureOf([&] { loop.run(relay->request.tcpIdentity()); }), "PeerTLSError.identityUnavailable");
    EXPECT_TRUE(host.admitted().empty());
}

TEST_F(InternetPeerNetworkingTest, TheTemporarySharingNetworkingOnlyDials) {
    testing::StandInRelayRoutes relays;
    for (bool qualified : {true, false}) {
        auto networking = InternetPeerNetworking::temporarySharing(rendezvous.transport(), qualified, environment(relays));
        EXPECT_EQ(networking.isQualified, qualified);
        TemporaryHostRouteRequest request;
        // The failure is thrown by the call itself, with no loop involved, and being qualified
        // makes no difference to it.
        EXPECT_EQ(failureOf([&] { networking.prepareHost(request); }), "PeerTLSError.unavailable");
    }
    EXPECT_TRUE(relays.made().empty());
}

TEST_F(InternetPeerNetworkingTest, PairedNetworkingKeepsItsQualificationAndPreparesWithoutTouchingAnything) {
    testing::PairedTestHost host;
    testing::StandInRelayRoutes relays;
    for (bool qualified : {true, false}) {
        auto networking = InternetPeerNetworking::paired(rendezvous.transport(), qualified, true, paths.onPath(),
                                                         host.controller.identityProvider(), environment(relays));
        EXPECT_EQ(networking.isQualified, qualified);
        auto prepared = networking.prepare(host.request());
        EXPECT_FALSE(prepared.localHost());
    }
    auto made = relays.made();
    // One relay route for each prepare, two in all, even though none of the connections is
    // started.
    ASSERT_EQ(made.size(), 2u);
    for (const auto& relay : made) {
        // Neither count can be negative, so a sum of 0 means that both are 0.
        EXPECT_EQ(relay->starts + relay->allocations, 0);
        EXPECT_EQ(relay->request.route, (AccessRoute{AccessRoute::Paired{host.groupID, host.host.device.device.id}}));
        EXPECT_EQ(relay->request.now, testing::planNow);
        EXPECT_EQ(relay->request.host, host.host.device.device);
    }
    // Both connections go to the same host in the same group, yet each prepare must draw its own
    // session ID.
    EXPECT_NE(made[0]->request.sessionID, made[1]->request.sessionID);
    EXPECT_EQ(*rendezvous.sends, 0);
    EXPECT_TRUE(log.spans().empty());
}

}  // namespace
}  // namespace vantely
