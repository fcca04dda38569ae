// Started tunnel pairs and their direct UDP: a flood of junk at one end's
// primary socket, and two ends on loopback that find, select and use a
// direct path.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Traversal/TraversalDatagramScreening.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalDatagramIntakeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStartTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/SilentDatagramIO.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::testing {
namespace {

using runtime::testing::waitUntil;

/// One datagram of the flood: each refused before authentication, in turn
/// for its size, its source port and its source address.
IntakeDatagram junk(std::size_t index) {
    // Each datagram has a single flaw: the first is one byte too long, the others have an
    // acceptable 100 bytes but port 0, the unspecified address or a multicast address. The last
    // two earn the same verdict, which is therefore twice as frequent.
    switch (index % 4) {
    case 0:
        return {Bytes(TraversalSession::largestDirectDatagram + 1, 'V'), {"127.0.0.1", 5000}};
    case 1:
        return {Bytes(100, 'V'), {"127.0.0.1", 0}};
    case 2:
        return {Bytes(100, 'V'), {"0.0.0.0", 5000}};
    default:
        return {Bytes(100, 'V'), {"224.0.0.1", 5000}};
    }
}

// Sends 8 MiB from host to controller while the test thread floods the host's primary socket, then
// compares the digests of both ends to show that the stream came through intact.
TEST(TraversalSessionDirectUDP, AFloodOfJunkAtThePrimarySocketCostsNoAuthenticationAndStopsNothing) {
    constexpr std::size_t floodLength = 40000;
    constexpr std::uint64_t total = std::uint64_t(8) << 20;
    // As a real socket does, the incoming queue keeps only the newest 512.
    runtime::AsyncStream<IntakeDatagram> flood(
        runtime::BufferingPolicy::bufferingNewest(TraversalDatagramSocket::incomingLimit));
    auto hostConfiguration = loopbackTraversalConfiguration();
    // Only the primary socket gets the flood; auxiliary ones get an empty stream of their own. The
    // captured copy has to share its queue with the flood the test yields into later.
    hostConfiguration.makeDatagram = [flood](bool auxiliary) {
        return silentDatagramIO(auxiliary ? runtime::AsyncStream<IntakeDatagram>() : flood);
    };
    TraversalSessionEnds ends;
    auto pair = startTunnelPair(ends, std::move(hostConfiguration), loopbackTraversalConfiguration(), false);
    auto executor = traversalExecutor();

    auto receiving = runtime::spawn(executor, receiveDigest(pair->controllerStream, total));
    auto sending = runtime::spawn(executor, sendPattern(pair->hostStream, total));
    std::map<TraversalDatagramScreening, std::size_t> outcomes;
    for (std::size_t index = 0; index < floodLength; ++index) {
        // The test screens each datagram itself and counts the verdicts, because the queue drops
        // all but the newest 512 and the session may see only part of the flood. Screening comes
        // before yield, which moves the bytes away.
        auto datagram = junk(index);
        ++outcomes[screenTraversalDatagram(datagram.bytes, datagram.source, TraversalSession::largestDirectDatagram,
                                           true)];
        flood.yield(std::move(datagram));
    }
    EXPECT_EQ(awaitOn(executor, receiving.value()), awaitOn(executor, sending.value()));
    // For 40000 datagrams: 10000 too long, 10000 with port zero and 20000 with an unusable
    // address. Comparing whole maps also rules out any other verdict.
    const std::map<TraversalDatagramScreening, std::size_t> refusals{
        {TraversalDatagramScreening::oversized, floodLength / 4},
        {TraversalDatagramScreening::sourcePortZero, floodLength / 4},
        {TraversalDatagramScreening::unusableSource, floodLength / 2},
    };
    EXPECT_EQ(outcomes, refusals);

    // The reader still runs: a check the controller sealed is answered.
    auto check = inspectSession(pair->controllerSession, [](TraversalSession& s) {
        return stateOf(s).authentication->seal(TraversalSession::PacketType::connectivityCheck,
                                               Bytes(TraversalSession::checkPayloadLength, 0));
    });
    // The source is the same as that of the oversized junk, so this datagram gets through by its
    // size and its seal, not by where it comes from.
    const TraversalPath checker{{"127.0.0.1", 5000}, 0};
    flood.yield({check, checker.endpoint});
    waitUntil(
        [&] {
            return inspectSession(pair->hostSession,
                                  [&](TraversalSession& s) { return stateOf(s).lastTriggered.contains(checker); });
        },
        "the check after the flood answered");
    // Both counters stay at zero even though the check was handled, which is why the wait above
    // looks for the checker in lastTriggered.
    inspectSession(pair->hostSession, [](TraversalSession& s) {
        EXPECT_EQ(stateOf(s).metrics.directPacketsReceived, 0);
        EXPECT_EQ(stateOf(s).metrics.checksAnswered, 0);
    });
}

/// Every path a tunnel reported, oldest first.
class PathReports {
public:
    // The observer refers to this object, which has to outlive the calls. Reports arrive from the
    // session's side while the test thread polls, hence the lock.
    TraversalSession::PathObserver observer() {
        return [this](const PeerCarriagePath& path) {
            std::lock_guard lock(mutex_);
            paths_.push_back(path);
        };
    }
    // Only the newest report counts: a tunnel that went back to another kind of path yields
    // nothing, even if it was direct before. The value is copied out under the lock.
    std::optional<PeerCarriagePath::DirectUDP> latestDirectUDP() const {
        std::lock_guard lock(mutex_);
        if (paths_.empty()) return std::nullopt;
        const auto* direct = std::get_if<PeerCarriagePath::DirectUDP>(&paths_.back().value);
        return direct ? std::optional(*direct) : std::nullopt;
    }

private:
    mutable std::mutex mutex_;
    std::vector<PeerCarriagePath> paths_;
};

// Permits every datagram and offers ::1 with the given port as the only local candidate, so two
// ends on one machine can reach each other.
TraversalConfiguration directLoopbackConfiguration() {
    auto configuration = loopbackTraversalConfiguration();
    configuration.permitsDatagram = [](ByteView, const TraversalEndpoint&) { return true; };
    configuration.localCandidateProvider = [](std::uint16_t port) {
        return std::vector<TraversalEndpoint>{{"::1", port}};
    };
    return configuration;
}

// The tunnels start over an in-memory relay, and the stream is sent only after both have reported
// a direct path; otherwise it could pass over the relay and leave directBytes at zero.
TEST(TraversalSessionDirectUDP, TwoTunnelsOnLoopbackSelectADirectPathAndCarryTheStreamOverIt) {
    constexpr std::uint64_t total = std::uint64_t(4) << 20;
    TraversalSessionEnds ends;
    MemoryRelayPair relay;
    PathReports hostReports;
    PathReports controllerReports;
    auto host = ends.tunnel(RelayRole::host, relay.end(MemoryRelayPair::first), directLoopbackConfiguration(),
                            TraversalSession::Environment::standard(), hostReports.observer());
    auto controller = ends.tunnel(RelayRole::controller, relay.end(MemoryRelayPair::second),
                                  directLoopbackConfiguration(), TraversalSession::Environment::standard(),
                                  controllerReports.observer());
    auto executor = traversalExecutor();
    auto hostStart = startTunnelTask(host);
    auto controllerStart = startTunnelTask(controller);
    auto hostStream = awaitOn(executor, hostStart.value());
    auto controllerStream = awaitOn(executor, controllerStart.value());

    waitUntil([&] { return hostReports.latestDirectUDP() && controllerReports.latestDirectUDP(); },
              "both ends on a direct path");
    // The path the controller selected must lead to the host's own port, not merely to some
    // loopback address.
    auto hostPort = awaitOn(executor, host->snapshot()).port;
    auto direct = controllerReports.latestDirectUDP();
    EXPECT_EQ(direct->address, "::1");
    EXPECT_EQ(direct->port, hostPort);
    EXPECT_EQ(direct->route, PeerRouteKind::loopback);

    auto receiving = runtime::spawn(executor, receiveDigest(hostStream, total));
    auto sending = runtime::spawn(executor, sendPattern(controllerStream, total));
    EXPECT_EQ(awaitOn(executor, receiving.value()), awaitOn(executor, sending.value()));
    // Measured on the controller, which is the sender here. Some direct bytes are enough; the test
    // does not ask that all 4 MiB avoided the relay.
    auto measured = awaitOn(executor, controller->benchmarkSnapshot());
    ASSERT_TRUE(measured.traversal.has_value());
    EXPECT_GT(measured.traversal->checksAnswered, 0);
    EXPECT_GT(measured.directBytes, 0u);
    host->close();
    controller->close();
}

}  // namespace
}  // namespace vantely::testing
