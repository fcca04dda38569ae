// Two tunnels behind the in-memory NAT fabric on one virtual clock: stride
// NATs on both sides meet on their prediction sockets, predictions outside
// the usable ports are never announced, and two random NATs keep the tunnel
// on the relay with every byte intact.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalNATFabric.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStartTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
using runtime::testing::waitUntil;
using NAT = TraversalNATFabric::NAT;

// The two addresses must differ from each other and from the STUN servers', because the fabric
// recognises a NAT or a server by its address.
const std::string hostPublicAddress = "198.20.0.2";
const std::string controllerPublicAddress = "198.20.1.2";

/// Two tunnels behind the fabric's NATs (the host behind `hostNAT`), over
/// an in-memory relay, on one virtual clock.
class FabricTunnels {
public:
    FabricTunnels(TraversalNATFabric& fabric, TraversalNATFabric::NAT hostNAT,
                  TraversalNATFabric::NAT controllerNAT) {
        auto hostConfiguration = fabric.configurationBehind(fabric.addNAT(hostNAT), 11);
        auto controllerConfiguration = fabric.configurationBehind(fabric.addNAT(controllerNAT), 12);
        // Both sessions get the same environment, so one advance of the clock moves the timers of
        // both.
        TraversalSession::Environment environment{traversalExecutor(), virtualClock.clock()};
        hostSession = ends.session(RelayRole::host, relay.end(MemoryRelayPair::first), hostConfiguration, environment);
        controllerSession = ends.session(RelayRole::controller, relay.end(MemoryRelayPair::second),
                                         controllerConfiguration, environment);
        host = tunnelAround(hostSession);
        controller = tunnelAround(controllerSession);
        // Both starts are launched before either is waited for: each needs the clock to move, and
        // the polling below moves it for the two together.
        auto hostStart = startTunnelTask(host);
        auto controllerStart = startTunnelTask(controller);
        // The relay writers gather on the clock: the starts finish only while time moves.
        waitUntil(
            [&] {
                virtualClock.advance(100us);
                return hostStart.isFinished() && controllerStart.isFinished();
            },
            "both starts");
        // Both tasks have finished by now, so these waits only collect the streams and need no
        // further advance of the clock.
        hostStream = loop.wait(hostStart);
        controllerStream = loop.wait(controllerStart);
    }
    // Closes the tunnels while the relay, the clock and the loop still exist, since a destructor's
    // body runs before the members are destroyed.
    ~FabricTunnels() {
        host->close();
        controller->close();
    }
    FabricTunnels(const FabricTunnels&) = delete;
    FabricTunnels& operator=(const FabricTunnels&) = delete;

    /// Moves time on until `condition` holds or `limit` of virtual time
    /// passed; whether it held. Each poll moves to the next sleeper's
    /// deadline, at most 20 ms on: the sessions' loops tick far slower than
    /// the test polls, and the relay writers' gathering stays short.
    template <class Condition>
    bool runUntil(Condition condition, TraversalSession::Duration limit) {
        // The limit counts from the current virtual time, so calls in a row each get their full
        // allowance.
        auto giveUp = virtualClock.now() + limit;
        bool held = false;
        waitUntil(
            [&] {
                // Tested before time moves, so a condition that already holds returns without
                // advancing the clock.
                held = condition();
                if (!held && virtualClock.now() < giveUp) virtualClock.advance(nextStep());
                return held || virtualClock.now() >= giveUp;
            },
            "the fabric condition or its time limit");
        return held;
    }
    TraversalSession::Duration nextStep() const {
        auto deadline = virtualClock.nextDeadline();
        // With nobody asleep on the clock, time still creeps on, so that a limit is reached even
        // when no timer is set.
        if (!deadline) return 1ms;
        // A deadline 5 ms away gives a step of 5 ms, one 3 s away gives 20 ms, and one that is due
        // or overdue gives 100 us, so that each step moves time forward.
        return std::clamp<TraversalSession::Duration>(*deadline - virtualClock.now(), 100us, 20ms);
    }
    // The condition never holds, so the whole duration passes and the result carries no news.
    void runFor(TraversalSession::Duration duration) {
        runUntil([] { return false; }, duration);
    }

    // The auto return type drops references, so a test gets a value of its own and not a reference
    // into the session's state.
    template <class Body>
    auto inHost(Body body) {
        return inspectSession(hostSession, std::move(body));
    }
    template <class Body>
    auto inController(Body body) {
        return inspectSession(controllerSession, std::move(body));
    }

    // Members are destroyed in reverse order, so the streams, tunnels and sessions go before the
    // relay, the clock and the loop declared here. Keep what others depend on at the top.
    runtime::testing::TestLoop loop;
    runtime::VirtualClock virtualClock;
    MemoryRelayPair relay{false};
    TraversalSessionEnds ends;
    std::shared_ptr<TraversalSession> hostSession;
    std::shared_ptr<TraversalSession> controllerSession;
    std::shared_ptr<AdaptivePeerTunnel> host;
    std::shared_ptr<AdaptivePeerTunnel> controller;
    OpaqueRelayStream hostStream;
    OpaqueRelayStream controllerStream;
};

/// Sends `total` pattern bytes each way at once while time moves; whether both arrived whole.
bool bothWaysIntact(FabricTunnels& tunnels, std::uint64_t total) {
    auto executor = traversalExecutor();
    // All four transfers are spawned before time moves, so both directions load the tunnel at once
    // and neither side sends without a reader.
    auto toController = runtime::spawn(executor, receiveDigest(tunnels.controllerStream, total));
    auto toHost = runtime::spawn(executor, receiveDigest(tunnels.hostStream, total));
    auto fromHost = runtime::spawn(executor, sendPattern(tunnels.hostStream, total));
    auto fromController = runtime::spawn(executor, sendPattern(tunnels.controllerStream, total));
    // The transfers need the virtual clock to move, so they are driven here for up to 60 s of it
    // before their results are collected.
    tunnels.runUntil(
        [&] {
            return toController.isFinished() && toHost.isFinished() && fromHost.isFinished() &&
                   fromController.isFinished();
        },
        60s);
    // Compared crosswise: what the controller received against what the host sent, and the other
    // way round.
    return tunnels.loop.wait(toController) == tunnels.loop.wait(fromHost) &&
           tunnels.loop.wait(toHost) == tunnels.loop.wait(fromController);
}

// Empty while no direct path is selected, so it serves both as a condition for runUntil() and as
// the value to examine afterwards.
std::optional<TraversalPath> selectedPath(TraversalSession& session) { return stateOf(session).paths.selected; }

TEST(TraversalNATFabricSessions, StrideNATsOnBothSidesMeetOnTheirPredictionSockets) {
    auto fabric = TraversalNATFabric::withTwoSTUNServers();
    // Strides and first ports differ between the sides, so a side that applied its own stride to
    // the peer would aim at the wrong port. The host's NAT gives successive new destinations
    // 20000, 20002, 20004; the controller's gives 30000, 30003, 30006.
    FabricTunnels tunnels(*fabric, NAT::fixedStride(hostPublicAddress, 2, 20000),
                          NAT::fixedStride(controllerPublicAddress, 3, 30000));
    bool selected = tunnels.runUntil(
        [&] { return tunnels.inHost(selectedPath) && tunnels.inController(selectedPath); }, 40s);
    // Has to stop the test, because the optionals below are dereferenced.
    ASSERT_TRUE(selected) << "no direct path within 40 s";

    auto hostPath = tunnels.inHost(selectedPath);
    auto controllerPath = tunnels.inController(selectedPath);
    // Each side's path must lead to the other's public address, not to the private interface
    // candidate.
    EXPECT_EQ(hostPath->endpoint.address, controllerPublicAddress);
    EXPECT_EQ(controllerPath->endpoint.address, hostPublicAddress);
    EXPECT_NE(hostPath->socket, 0) << "the host's path is on its prediction socket";
    EXPECT_NE(controllerPath->socket, 0) << "the controller's path is on its prediction socket";
    EXPECT_GE(tunnels.inHost([](TraversalSession& s) { return stateOf(s).predictionSequence; }), 1u);
    EXPECT_GE(tunnels.inController([](TraversalSession& s) { return stateOf(s).predictionSequence; }), 1u);
    // 1 << 20 is 1,048,576 bytes in each direction, sent once both sides have selected their
    // direct path.
    EXPECT_TRUE(bothWaysIntact(tunnels, 1 << 20));
}

TEST(TraversalNATFabricSessions, PredictionsOutsideTheUsablePortsAreNeverSent) {
    struct Case {
        std::string what;
        int stride;
        std::uint16_t firstPort;
        std::uint16_t auxiliaryPort;
    };
    // The next port after the auxiliary one falls just outside the range: 65520 + 32 = 65552 is
    // above 65535, and 1040 - 32 = 1008 is below 1024. The fabric's own counter would wrap to 1040
    // and 65520, but a prediction by plain addition has no usable port to name.
    const std::vector<Case> cases{
        {"above 65535", 32, 20000, 65520},
        {"below 1024", -32, 40000, 1040},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto fabric = TraversalNATFabric::withTwoSTUNServers();
        FabricTunnels tunnels(*fabric, NAT::fixedStride(hostPublicAddress, c.stride, c.firstPort, c.auxiliaryPort),
                              NAT::fixedStride(controllerPublicAddress, c.stride, c.firstPort, c.auxiliaryPort));
        // The prediction is an optional in the session's state, set while an attempt is under way.
        auto attempting = [](TraversalSession& s) { return stateOf(s).prediction.has_value(); };
        ASSERT_TRUE(tunnels.runUntil([&] { return tunnels.inHost(attempting); }, 20s)) << "no attempt began";
        // Gives the attempt another second, so that a prediction sent late would still be caught
        // by the checks below.
        tunnels.runFor(1s);

        EXPECT_EQ(tunnels.inHost([](TraversalSession& s) { return stateOf(s).predictionSequence; }), 0u);
        // Dereferences the prediction, so the attempt must still be open after that second; it is
        // open, but without an endpoint.
        EXPECT_FALSE(tunnels.inHost([](TraversalSession& s) { return stateOf(s).prediction->endpoint.has_value(); }));
        // The same seen from the other side: no prediction from the host has arrived, and the
        // controller has begun no attempt of its own.
        EXPECT_EQ(tunnels.inController([](TraversalSession& s) { return stateOf(s).remotePredictionSequence; }), 0u);
        EXPECT_FALSE(tunnels.inController(attempting));
        // The prediction socket asked its STUN server and sent nothing else.
        int fromAuxiliary = 0;
        // The log covers both NATs, so auxiliary sockets of either side are checked.
        for (const auto& datagram : fabric->traffic()) {
            if (!datagram.fromAuxiliary) continue;
            ++fromAuxiliary;
            EXPECT_TRUE(datagram.destination == TraversalNATFabric::firstSTUNServer ||
                        datagram.destination == TraversalNATFabric::secondSTUNServer)
                << datagram.destination;
        }
        // Without this the loop would pass even if no prediction socket had ever sent a datagram.
        EXPECT_GE(fromAuxiliary, 1);
    }
}

TEST(TraversalNATFabricSessions, TwoRandomNATsStayOnTheRelayWithoutLosingData) {
    auto fabric = TraversalNATFabric::withTwoSTUNServers();
    FabricTunnels tunnels(*fabric, NAT::random(hostPublicAddress), NAT::random(controllerPublicAddress));
    // A first transfer of 524,288 bytes each way straight after the start, to compare with the one
    // after the hunting.
    EXPECT_TRUE(bothWaysIntact(tunnels, 1 << 19));
    // Two hunting rounds, then more bytes.
    tunnels.runFor(35s);
    // Shows that the failed attempts in between neither lost nor damaged bytes on the relay.
    EXPECT_TRUE(bothWaysIntact(tunnels, 1 << 19));
    EXPECT_FALSE(tunnels.inHost(selectedPath));
    EXPECT_FALSE(tunnels.inController(selectedPath));
    // The missing path alone does not say what carries the bytes, so the carrier is checked as
    // well.
    auto carrier = [](TraversalSession& s) { return s.snapshot().carrier; };
    EXPECT_EQ(tunnels.inHost(carrier), TraversalByteStream::Carrier::relay);
    EXPECT_EQ(tunnels.inController(carrier), TraversalByteStream::Carrier::relay);
    // Both sides learnt a random NAT: several public ports, no stride.
    auto profile = [](TraversalSession& s) { return stateOf(s).localNAT; };
    // Two samples are the fewest a stride could be read from, so the missing stride below is a
    // finding and not a lack of data.
    EXPECT_GE(tunnels.inHost(profile).samples.size(), 2u);
    EXPECT_FALSE(tunnels.inHost(profile).portStride());
}

}  // namespace
}  // namespace vantely::testing
