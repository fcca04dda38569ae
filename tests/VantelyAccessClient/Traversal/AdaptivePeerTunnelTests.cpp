// The tunnel around a session: a start bounded by its deadline on a virtual
// clock and by its caller's cancellation, both of which close the tunnel;
// releasing a tunnel closes what its session holds, and ends the work a
// higher layer runs over its session; who owns the relay stream when the
// session cannot be built; and the carrier it reports.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Transport/TraversalLifetime.hpp"
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"
#include "VantelyAccessClient/Records/PeerCarriagePath.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStartTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
using runtime::testing::waitUntil;

// Runs tunnels over an in-memory relay with their deadlines on a virtual clock, so a deadline
// passes only when a test advances it. The work itself still runs on the traversal executor, which
// is why tests wait for the hello or for a sleeper before they act.
class AdaptivePeerTunnelStart : public ::testing::Test {
protected:
    /// The host's tunnel over the relay's first side, on the virtual clock.
    std::shared_ptr<AdaptivePeerTunnel> hostTunnel(TraversalConfiguration configuration =
                                                       loopbackTraversalConfiguration()) {
        return ends_.tunnel(RelayRole::host, relay_.end(MemoryRelayPair::first), std::move(configuration),
                            environment());
    }
    TraversalSession::Environment environment() const { return {traversalExecutor(), virtualClock_.clock()}; }
    // True while exactly one message has left the first side, which marks a start that is under
    // way and waiting for its peer.
    bool helloSent() const { return relay_.sent(MemoryRelayPair::first).size() == 1; }

    TraversalSessionEnds ends_;
    MemoryRelayPair relay_;
    runtime::VirtualClock virtualClock_;
    runtime::testing::TestLoop loop_;
};

TEST_F(AdaptivePeerTunnelStart, ACallerCancelledAlreadyFailsAtOnceAndLeavesTheTunnelClosed) {
    auto tunnel = hostTunnel();
    auto starting = runtime::spawn(traversalExecutor(), [tunnel]() -> runtime::asio::awaitable<OpaqueRelayStream> {
        auto token = co_await runtime::currentCancellation();
        // The coroutine cancels its own token before it calls start(), so the start sees a
        // cancelled caller from its first step and must fail before it sends anything.
        token.cancel();
        auto start = tunnel->start();
        OpaqueRelayStream stream = co_await std::move(start);
        co_return stream;
    });
    EXPECT_EQ(failureName(runtime::testing::failureOf(loop_, starting)), "cancelled");
    EXPECT_TRUE(tunnel->lifetime->isClosed());
    EXPECT_TRUE(relay_.sent(MemoryRelayPair::first).empty());
    // Even a start that did no work closes the relay stream, so the caller is not left with a
    // half-used one.
    EXPECT_TRUE(relay_.isClosed(MemoryRelayPair::first));
}

TEST_F(AdaptivePeerTunnelStart, CancellingTheCallerDuringTheStartClosesTheTunnelAtOnce) {
    auto tunnel = hostTunnel();
    auto starting = startTunnelTask(tunnel);
    // Waiting for the hello makes sure the cancellation lands in the middle of the start, not
    // before it as in the test above.
    waitUntil([&] { return helloSent(); }, "the hello");
    starting.cancel();
    // The handler runs on the cancelling thread.
    EXPECT_TRUE(tunnel->lifetime->isClosed());
    EXPECT_EQ(failureName(runtime::testing::failureOf(loop_, starting)), "cancelled");
}

TEST_F(AdaptivePeerTunnelStart, APeerThatNeverAnswersMeetsTheTenSecondDeadline) {
    auto tunnel = hostTunnel();
    auto starting = startTunnelTask(tunnel);
    // The sleeper must be registered before the clock moves. A deadline that began its sleep after
    // the advance would count from the later time and not come due here.
    waitUntil([&] { return helloSent() && virtualClock_.sleeperCount() == 1; }, "the hello and the deadline");
    // Stops one millisecond short of the deadline, where the sleeper must still be waiting; the
    // last millisecond then makes it due.
    virtualClock_.advance(TraversalTimings::startDeadline - 1ms);
    EXPECT_EQ(virtualClock_.sleeperCount(), 1u) << "not yet due";
    virtualClock_.advance(1ms);
    // The caller sees the closed connection as its error, not a timeout or a cancellation, because
    // the deadline works by closing the tunnel underneath the start.
    EXPECT_EQ(failureName(runtime::testing::failureOf(loop_, starting)), "PeerTLSError.closed");
    EXPECT_TRUE(tunnel->lifetime->isClosed());
    EXPECT_TRUE(relay_.isClosed(MemoryRelayPair::first));
}

TEST_F(AdaptivePeerTunnelStart, ASuccessfulStartCancelsItsDeadline) {
    auto host = hostTunnel();
    auto controller = ends_.tunnel(RelayRole::controller, relay_.end(MemoryRelayPair::second),
                                   loopbackTraversalConfiguration(), environment());
    auto hostStart = startTunnelTask(host);
    auto controllerStart = startTunnelTask(controller);
    // The relay writers gather on the clock, so QUIC generation 0 comes up
    // only while time moves; in steps far below every deadline.
    waitUntil(
        [&] {
            virtualClock_.advance(100us);
            return hostStart.isFinished() && controllerStart.isFinished();
        },
        "both starts");
    // A finished start need not be a successful one; taking the results is what brings out a
    // failure.
    loop_.wait(hostStart);
    loop_.wait(controllerStart);

    // Moves a full second past the deadline, so a timer left behind by the successful start would
    // have come due and closed the tunnel.
    virtualClock_.advance(TraversalTimings::startDeadline + 1s);
    // A deadline that fired closes the lifetime on the session's strand:
    // one pass through that strand after the advance would have seen it.
    awaitOn(traversalExecutor(), host->snapshot());
    EXPECT_FALSE(host->lifetime->isClosed());
    EXPECT_FALSE(relay_.isClosed(MemoryRelayPair::first));
    host->close();
    controller->close();
}

TEST_F(AdaptivePeerTunnelStart, ReleasingTheTunnelClosesItsSocketAndStreams) {
    auto socketClosed = std::make_shared<std::atomic<bool>>(false);
    auto configuration = loopbackTraversalConfiguration();
    // Replaces the host's socket with one that sets the flag when it is closed. The flag is
    // shared, so it can still be read once the tunnel and its configuration are gone.
    configuration.makeDatagram = [socketClosed](bool) { return datagramIORecordingClose(socketClosed); };
    auto host = ends_.tunnel(RelayRole::host, relay_.end(MemoryRelayPair::first), configuration);
    auto controller = ends_.tunnel(RelayRole::controller, relay_.end(MemoryRelayPair::second),
                                   loopbackTraversalConfiguration());
    auto hostStart = startTunnelTask(host);
    auto controllerStart = startTunnelTask(controller);
    // The stream is kept beyond the tunnel on purpose: it must not keep the session open, and
    // reading from it after the release must fail instead of waiting forever.
    OpaqueRelayStream hostStream = loop_.wait(hostStart);
    loop_.wait(controllerStart);
    std::weak_ptr<TraversalLifetime> lifetime = host->lifetime;

    // The socket and relay are checked right after this without waiting, so releasing the tunnel
    // has to close both before reset() returns.
    host.reset();
    EXPECT_TRUE(socketClosed->load());
    EXPECT_TRUE(relay_.isClosed(MemoryRelayPair::first));
    EXPECT_EQ(failureName(runtime::testing::failureOf(loop_, runtime::spawn(traversalExecutor(),
                                                                             hostStream.receive()))),
              "PeerTLSError.closed");
    controller->close();
}

// Once the session has been built it owns the relay stream. With its lifetime already closed no
// later close would come to release the stream, so construction itself must do it.
TEST(AdaptivePeerTunnelConstruction, ASessionBornOnAClosedLifetimeClosesTheRelayStreamItWasGiven) {
    TraversalSessionEnds ends;
    MemoryRelayPair relay;
    auto lifetime = std::make_shared<TraversalLifetime>(traversalExecutor());
    lifetime->close();
    auto session = ends.session(RelayRole::host, relay.end(MemoryRelayPair::first), loopbackTraversalConfiguration(),
                                TraversalSession::Environment::standard(), [](const PeerCarriagePath&) {}, lifetime);
    EXPECT_TRUE(relay.isClosed(MemoryRelayPair::first));
}

// The opposite case of ownership: the socket factory throws while the tunnel is being built, so
// the stream was not taken over. The relay must stay open, because the caller may still use it and
// is the one who has to close it.
TEST(AdaptivePeerTunnelConstruction, AFailedSocketLeavesTheRelayStreamToTheCaller) {
    TraversalSessionEnds ends;
    MemoryRelayPair relay;
    auto configuration = loopbackTraversalConfiguration();
    configuration.makeDatagram = [](bool) -> TraversalDatagramIO { throw std::runtime_error("no socket today"); };
    EXPECT_THROW(ends.tunnel(RelayRole::host, relay.end(MemoryRelayPair::first), configuration), std::runtime_error);
    EXPECT_FALSE(relay.isClosed(MemoryRelayPair::first));
}

TEST(AdaptivePeerTunnelWork, WorkOverTheSessionGetsItAndEndsWhenTheTunnelIsReleased) {
    TraversalSessionEnds ends;
    MemoryRelayPair relay;
    auto tunnel =
        ends.tunnel(RelayRole::controller, relay.end(MemoryRelayPair::second), loopbackTraversalConfiguration());
    // A separate reference to the lifetime, so that its state can still be asked for after the
    // tunnel is gone.
    const auto lifetime = tunnel->lifetime;
    auto handed = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    tunnel->spawnOverSession(
        [handed, ended](std::shared_ptr<TraversalSession> session) -> runtime::asio::awaitable<void> {
            // Marks the end of the work however it ends.
            std::shared_ptr<void> mark(nullptr, [ended](void*) { *ended = true; });
            *handed = session != nullptr;
            // An hour is far longer than the test waits, so the work can end in time only by being
            // cancelled.
            auto sleeping = session->clock().sleep(1h);
            co_await std::move(sleeping);
        });
    waitUntil([&] { return handed->load(); }, "the work has the session");
    EXPECT_FALSE(ended->load());

    std::weak_ptr<AdaptivePeerTunnel> released = tunnel;
    tunnel.reset();
    // The weak pointer expires at once only if nobody else owns the tunnel. Work that held the
    // tunnel would keep it alive, and its release would then not end the work.
    EXPECT_TRUE(released.expired()) << "the work holds the session, never the tunnel";
    EXPECT_TRUE(lifetime->isClosed());
    // The lifetime closes at once, but the cancelled coroutine unwinds on its own executor, so its
    // end has to be waited for.
    waitUntil([&] { return ended->load(); }, "the work cancelled with the tunnel");
}

// The round trip is part of a path's identity, so 5 ms and 6 ms to the same address and port count
// as two different paths. Code that compares paths to detect a change will also see a new
// measurement as one.
TEST(PeerCarriagePathEquality, DirectUDPPathsDifferingOnlyInRoundTripDiffer) {
    PeerCarriagePath fast{PeerCarriagePath::DirectUDP{"2001:db8::7", 40000, 5ms, PeerRouteKind::physical}};
    PeerCarriagePath slow{PeerCarriagePath::DirectUDP{"2001:db8::7", 40000, 6ms, PeerRouteKind::physical}};
    EXPECT_NE(fast, slow);
    EXPECT_EQ(fast, fast);
    EXPECT_NE(PeerCarriagePath{PeerCarriagePath::Relay{}}, PeerCarriagePath{PeerCarriagePath::DirectTCP{}});
}

}  // namespace
}  // namespace vantely::testing
