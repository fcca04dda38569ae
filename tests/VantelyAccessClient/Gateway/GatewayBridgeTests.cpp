/*
 * Runs the relay functions on a TestLoop and checks the bytes that cross, the error that comes
 * out, the calls of the finishing action and the recorded metrics. RelayedConnection supplies the
 * two connections, the diagnostics and the finishing action; where a test needs a broken stream or
 * an exact chunk size, a ScriptedGatewayStream stands in for a leg. Time comes from a
 * VirtualClock, so the sampler moves on only when a test advances it. Tests read the counters once
 * the relay has ended, because taking them adds a report to the kept events.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "Platform/Core/Random.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Gateway/GatewayBridge.hpp"
#include "VantelyAccessClient/Gateway/GatewayTimings.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Transport/AdmissionOnVirtualClock.hpp"
#include "tests/VantelyAccessClient/Transport/ScriptedGatewayStream.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/TCPGatewayStream.hpp"

// The relay between a peer's stream and the Screen Sharing side's, over real
// loopback TCP: the test holds the far end of each (the remote device and the
// server) and the bridge the near ends.

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::asio::awaitable;
using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
using testing::gatewayStreamOver;
using testing::LoopbackTCPPair;
using Outcome = AccessDiagnosticEvent::Outcome;

// Asks only for what is still missing, so bytes sent after the first `count` are left for a later
// read. A stream that ends early throws instead of returning a short result.
awaitable<Bytes> receiveAll(std::shared_ptr<net::TCPConnection> connection, std::size_t count) {
    Bytes received;
    while (received.size() < count) {
        std::optional<Bytes> chunk = co_await connection->receive(count - received.size());
        if (!chunk) throw std::runtime_error("the stream ended early");
        append(received, *chunk);
    }
    co_return received;
}

/// Sends in pieces that match no chunk size of the relay.
awaitable<void> sendInPieces(std::shared_ptr<net::TCPConnection> connection, Bytes bytes) {
    // 3,000,000 bytes leave as 29 full pieces, 2,900,087 bytes in all, and a last one of 99,913.
    constexpr std::size_t piece = 100'003;
    for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
        auto end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), offset + piece));
        co_await connection->send(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset), end));
    }
}

/// How a far end learns that the relay has ended its connection.
bool endsWithoutMoreBytes(TestLoop& loop, const std::shared_ptr<net::TCPConnection>& connection) {
    // An orderly end gives an empty optional and so true; a byte that still arrives gives false.
    try {
        return !loop.run(connection->receive(1));
    } catch (const boost::system::system_error&) {
        // Closing a TCP socket can also reach the far end as a reset, which surfaces as an error
        // here and counts as an end just the same.
        return true;
    }
}

/// One relayed connection: the two TCP connections, the diagnostics on a
/// virtual clock with their events kept, and the finishing action the
/// gateway would pass, which closes the bridge's ends.
class RelayedConnection {
public:
    // Opening the pairs runs the loop, so the TestLoop has to be declared first; it then also
    // outlives this object.
    explicit RelayedConnection(TestLoop& loop)
        : peerSide_(loop.run(LoopbackTCPPair::open())), nativeSide_(loop.run(LoopbackTCPPair::open())) {}
    // Runs even when an ASSERT leaves the test early. The near ends may have been closed already
    // by the finishing action, so this can be a second close.
    ~RelayedConnection() {
        peerSide_.close();
        nativeSide_.close();
    }

    GatewayByteStream peer() const { return gatewayStreamOver(peerSide_.near); }
    GatewayByteStream native() const { return gatewayStreamOver(nativeSide_.near); }
    /// The remote device's end and the Screen Sharing server's end.
    const std::shared_ptr<net::TCPConnection>& remoteDevice() const { return peerSide_.far; }
    const std::shared_ptr<net::TCPConnection>& server() const { return nativeSide_.far; }

    // The action captures `this`, so the relay must not call it after this object is gone. Closing
    // the near ends is what lets the far ends see their streams finish, which endsWithoutMoreBytes
    // then checks.
    std::function<void()> onFinish() {
        return [this] {
            ++finishes_;
            peerSide_.near->close();
            nativeSide_.near->close();
        };
    }
    int finishes() const { return finishes_; }

    runtime::VirtualClock& clock() { return clock_; }
    const std::shared_ptr<GatewayStreamDiagnostics>& diagnostics() const { return diagnostics_; }
    // Returns a copy taken under the lock, so a test can look through it while the relay goes on
    // reporting.
    std::vector<AccessDiagnosticEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    /// The counters now, through a final report.
    GatewayTransportMetrics metrics() {
        // Reading back() depends on report() handing its event to the callback before it returns.
        // Each call leaves one more event behind, so tests that count events must not use it.
        diagnostics_->report(Outcome::succeeded, nullptr, clock_.now());
        return *events().back().gatewayMetrics;
    }

    // Only spawns the relay; the caller has to wait for the returned task or cancel it.
    runtime::Task<void> bridge(TestLoop& loop, GatewayWritePermit permit = GatewayWritePermit::unrestricted()) {
        return runtime::spawn(loop.executor(), bridgeGatewayStreams(diagnostics_, peer(), native(), permit, onFinish()));
    }

private:
    LoopbackTCPPair peerSide_, nativeSide_;
    std::atomic<int> finishes_{0};
    runtime::VirtualClock clock_;
    // Guards events_, which the diagnostics callback appends to and the test reads.
    std::mutex mutex_;
    std::vector<AccessDiagnosticEvent> events_;
    // Declared last because its initializer reads clock_ and its callback uses mutex_ and events_.
    // Members are built in declaration order and destroyed in reverse, so those exist for as long
    // as this member holds its reference.
    std::shared_ptr<GatewayStreamDiagnostics> diagnostics_ = std::make_shared<GatewayStreamDiagnostics>(
        UUID::random(), clock_.now(),
        [this](const AccessDiagnosticEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        },
        clock_.clock());
};

TEST(GatewayBridge, RelaysEveryByteBothWaysUntilEitherSideEnds) {
    enum class Side { server, remoteDevice };
    for (Side ending : {Side::server, Side::remoteDevice}) {
        SCOPED_TRACE(ending == Side::server ? "the server ends" : "the remote device ends");
        // A new loop and connection for each case start the counters and the finish count from
        // zero.
        TestLoop loop;
        RelayedConnection relayed(loop);
        auto bridge = relayed.bridge(loop);
        Bytes upward = randomBytes(3'000'000), downward = randomBytes(2'000'000);
        // Both senders and the downward receiver run as tasks of their own so that the two
        // directions overlap. Waiting for a send of this size before anyone reads could fill the
        // socket buffers and stall.
        auto sendingUp = runtime::spawn(loop.executor(), sendInPieces(relayed.remoteDevice(), upward));
        auto sendingDown = runtime::spawn(loop.executor(), sendInPieces(relayed.server(), downward));
        auto receivedDown = runtime::spawn(loop.executor(), receiveAll(relayed.remoteDevice(), downward.size()));
        EXPECT_EQ(loop.run(receiveAll(relayed.server(), upward.size())), upward);
        EXPECT_EQ(loop.wait(receivedDown), downward);
        // Both sends must be complete before one side finishes, or the byte counts below could
        // miss data still on its way.
        loop.wait(sendingUp);
        loop.wait(sendingDown);

        const auto& ender = ending == Side::server ? relayed.server() : relayed.remoteDevice();
        const auto& other = ending == Side::server ? relayed.remoteDevice() : relayed.server();
        // Ends only the sending half of this one connection, yet the whole relay is expected to
        // stop.
        loop.run(ender->finishWrites());
        loop.wait(bridge);
        // Two directions stop, but the finishing action runs once for the relay.
        EXPECT_EQ(relayed.finishes(), 1);
        EXPECT_TRUE(endsWithoutMoreBytes(loop, other));

        auto metrics = relayed.metrics();
        // The direction that reads from the ending side sees the end of stream; when the server
        // ends, that is nativeToPeer.
        const auto& ended = ending == Side::server ? metrics.nativeToPeer : metrics.peerToNative;
        const auto& stopped = ending == Side::server ? metrics.peerToNative : metrics.nativeToPeer;
        EXPECT_EQ(metrics.peerToNative.readBytes, static_cast<std::int64_t>(upward.size()));
        EXPECT_EQ(metrics.peerToNative.writtenBytes, static_cast<std::int64_t>(upward.size()));
        EXPECT_EQ(metrics.nativeToPeer.readBytes, static_cast<std::int64_t>(downward.size()));
        EXPECT_EQ(metrics.nativeToPeer.writtenBytes, static_cast<std::int64_t>(downward.size()));
        // The end of the stream is one more read than the chunks it brought.
        EXPECT_EQ(ended.readCalls, ended.writeCalls + 1);
        // A clean end of stream is counted as a read but not as a failed one.
        EXPECT_EQ(ended.readFailures, 0);
        // Both legs are local TCP connections.
        EXPECT_LE(ended.largestReadBytes, static_cast<std::int64_t>(GatewayByteStream::maximumLocalChunkLength));
        // The other direction was waiting in a read when the relay ended it.
        EXPECT_EQ(stopped.readCalls, stopped.writeCalls + 1);
        // Unlike the clean end, a read cut off by the relay's own closing counts as a failure.
        EXPECT_EQ(stopped.readFailures, 1);
        EXPECT_EQ(metrics.peerToNative.writeFailures + metrics.nativeToPeer.writeFailures, 0);
    }
}

TEST(GatewayBridge, AFailingStreamEndsTheRelayWithItsError) {
    TestLoop loop;
    RelayedConnection relayed(loop);
    // A peer stream that breaks the chunk rule with an empty chunk.
    testing::ScriptedGatewayStream brokenPeer({Bytes{}});
    // Calls the relay directly because bridge() would use the TCP peer stream; the native leg,
    // diagnostics and finishing action are still the shared ones.
    auto bridge = runtime::spawn(loop.executor(),
                                 bridgeGatewayStreams(relayed.diagnostics(), brokenPeer.stream(), relayed.native(),
                                                      GatewayWritePermit::unrestricted(), relayed.onFinish()));
    // The error has to come out of the task itself, after the native leg has been ended too.
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { loop.wait(bridge); }), GatewayError::adapterViolation);
    EXPECT_EQ(relayed.finishes(), 1);
    EXPECT_TRUE(endsWithoutMoreBytes(loop, relayed.server()));
    auto metrics = relayed.metrics();
    // The empty chunk is charged to the read that brought it, and no write is attempted for it.
    EXPECT_EQ(metrics.peerToNative.readFailures, 1);
    EXPECT_EQ(metrics.peerToNative.writeCalls, 0);
}

TEST(GatewayBridge, EachDirectionReadsAsMuchAsTheSmallerChunkLimitOfItsTwoLegs) {
    constexpr std::size_t peer = GatewayByteStream::maximumChunkLength;
    constexpr std::size_t local = GatewayByteStream::maximumLocalChunkLength;
    struct Case {
        const char* name;
        std::size_t peerLimit, nativeLimit, asked;
    };
    // In the middle row the native leg allows the local limit, but the peer's limit is expected,
    // so the relay cannot simply go by the stream it writes to.
    for (const auto& row : {Case{"two local legs", local, local, local}, Case{"a peer's leg", peer, local, peer},
                            Case{"both of a peer's size", peer, peer, peer}}) {
        SCOPED_TRACE(row.name);
        TestLoop loop;
        RelayedConnection relayed(loop);
        // The peer sends one chunk as large as a read may be, then ends; the server sends nothing.
        testing::ScriptedGatewayStream peerSide({Bytes(row.asked, 1), std::nullopt});
        testing::ScriptedGatewayStream nativeSide;
        auto peerStream = peerSide.stream();
        auto nativeStream = nativeSide.stream();
        // The limits are set on the stream values handed to the relay, so the same scripted type
        // can play a local leg or a peer's leg.
        peerStream.chunkLimit = row.peerLimit;
        nativeStream.chunkLimit = row.nativeLimit;
        loop.run(bridgeGatewayStreams(relayed.diagnostics(), peerStream, nativeStream,
                                      GatewayWritePermit::unrestricted(), relayed.onFinish()));
        // Guards front() below, which is undefined on an empty vector.
        ASSERT_FALSE(peerSide.asked().empty());
        EXPECT_EQ(peerSide.asked().front(), row.asked);
        ASSERT_EQ(nativeSide.sent().size(), 1u) << "the chunk crossed whole";
        EXPECT_EQ(nativeSide.sent().front().size(), row.asked);
    }
}

TEST(GatewayBridge, AClosedPermitStopsWritesToTheServer) {
    TestLoop loop;
    RelayedConnection relayed(loop);
    testing::AdmissionOnVirtualClock admission;
    auto bridge = relayed.bridge(loop, GatewayWritePermit::admittedBy(admission.admission));
    loop.run(relayed.remoteDevice()->send(bytesOf("before")));
    // Waiting for these bytes makes sure the first write went through before the permit expires.
    EXPECT_EQ(loop.run(receiveAll(relayed.server(), 6)), bytesOf("before"));

    admission.expire();
    // The relay still reads these five bytes after the expiry; it is the write to the server that
    // is refused and ends it.
    loop.run(relayed.remoteDevice()->send(bytesOf("after")));
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { loop.wait(bridge); }), GatewayError::closed);
    // Also shows that "after" never reached the server, since a single byte of it would make this
    // false.
    EXPECT_TRUE(endsWithoutMoreBytes(loop, relayed.server()));
    EXPECT_EQ(*admission.closeActions, 1);
    EXPECT_EQ(relayed.finishes(), 1);
    auto metrics = relayed.metrics();
    EXPECT_EQ(metrics.peerToNative.writeFailures, 1);
    EXPECT_EQ(metrics.peerToNative.writtenBytes, 6);
    // Six bytes of "before" and five of "after" were read, while only the first six were written.
    EXPECT_EQ(metrics.peerToNative.readBytes, 11);
}

TEST(GatewayBridge, CancellingTheRelayEndsEveryChild) {
    TestLoop loop;
    RelayedConnection relayed(loop);
    auto bridge = relayed.bridge(loop);
    // The pumps start before the sampler, which then sleeps.
    waitUntil([&] { return relayed.clock().sleeperCount() == 1; }, "the sampler sleeps");
    bridge.cancel();
    EXPECT_TRUE(runtime::testing::endsAborted(loop, bridge));
    EXPECT_EQ(relayed.finishes(), 1);
    // The sampler's sleep has to be cancelled with the pumps; a sleeper left here would mean a
    // child outlived the relay.
    EXPECT_EQ(relayed.clock().sleeperCount(), 0u);
    EXPECT_TRUE(endsWithoutMoreBytes(loop, relayed.remoteDevice()));
    EXPECT_TRUE(endsWithoutMoreBytes(loop, relayed.server()));
    auto metrics = relayed.metrics();
    // No data was sent, so each direction made one read, and the cancellation cut it off.
    for (const auto& direction : {metrics.peerToNative, metrics.nativeToPeer}) {
        EXPECT_EQ(direction.readCalls, 1);
        EXPECT_EQ(direction.readFailures, 1);
    }
}

TEST(GatewayBridge, TheSamplerReportsChangesEveryTwoSecondsOfTheClock) {
    TestLoop loop;
    RelayedConnection relayed(loop);
    auto bridge = relayed.bridge(loop);
    loop.run(relayed.remoteDevice()->send(bytesOf("hello")));
    EXPECT_EQ(loop.run(receiveAll(relayed.server(), 5)), bytesOf("hello"));

    // Waits for the sampler to be asleep before moving the clock. An advance made earlier would
    // pass before the sleep was registered, and that sample would be lost.
    auto tick = [&] {
        waitUntil([&] { return relayed.clock().sleeperCount() == 1; }, "the sampler sleeps");
        relayed.clock().advance(GatewayTimings::sampleInterval);
    };
    // Nineteen ticks, one short of the report.
    for (int sample = 1; sample < 20; ++sample) tick();
    // The nineteenth sample has been taken once the sampler sleeps again.
    waitUntil([&] { return relayed.clock().sleeperCount() == 1; }, "the sampler sleeps");
    // The bytes have already crossed by now, but a change is not reported before the twentieth
    // sample.
    EXPECT_TRUE(relayed.events().empty());
    tick();
    waitUntil([&] { return !relayed.events().empty(); }, "the change is reported");

    auto event = relayed.events().front();
    EXPECT_EQ(event.outcome, Outcome::changed);
    EXPECT_EQ(event.stage, AccessDiagnosticEvent::Stage::gatewayStream);
    ASSERT_TRUE(event.gatewayMetrics);
    // Only the ticks move this clock, so 20 of them make 2,000,000 microseconds, or 100,000 for
    // each.
    EXPECT_EQ(event.gatewayMetrics->elapsedMicroseconds, 2'000'000);
    EXPECT_EQ(event.gatewayMetrics->peerToNative.writtenBytes, 5);
    // After "hello" the pump is waiting in its next read, so a current wait is present.
    EXPECT_TRUE(event.gatewayMetrics->peerToNative.currentReadWaitMicroseconds);
    for (const auto& transport : {event.gatewayMetrics->peerTransport, event.gatewayMetrics->nativeTransport}) {
        EXPECT_EQ(transport.samples, 20);
        EXPECT_EQ(transport.latest, (GatewayTransportBufferSnapshot{0, 0}));
    }
    // The relay is still running and holds callbacks into `relayed`, so it is ended before that
    // object is destroyed.
    bridge.cancel();
    EXPECT_TRUE(runtime::testing::endsAborted(loop, bridge));
}

TEST(GatewayBridge, TheReportedRelaySaysHowItEnded) {
    enum class Ending { serverEnds, streamFails, cancelled };
    struct Case {
        const char* label;
        Ending ending;
        Outcome outcome;
        std::optional<AccessDiagnosticEvent::Failure> failure;
    };
    // The failing row uses the same empty chunk that bridgeGatewayStreams answers with
    // adapterViolation; in the report it appears as invalidFrame.
    for (const auto& [label, ending, outcome, failure] : {
             Case{"the server ends", Ending::serverEnds, Outcome::succeeded, std::nullopt},
             Case{"a stream fails", Ending::streamFails, Outcome::failed, AccessDiagnosticEvent::Failure::invalidFrame},
             Case{"the task is cancelled", Ending::cancelled, Outcome::cancelled, std::nullopt},
         }) {
        SCOPED_TRACE(label);
        TestLoop loop;
        RelayedConnection relayed(loop);
        testing::ScriptedGatewayStream brokenPeer({Bytes{}});
        GatewayByteStream peer = ending == Ending::streamFails ? brokenPeer.stream() : relayed.peer();
        auto relay = runtime::spawn(loop.executor(),
                                    bridgeReportedGatewayStreams(relayed.diagnostics(), peer, relayed.native(),
                                                                 GatewayWritePermit::unrestricted(),
                                                                 relayed.onFinish()));
        // A failing stream may end the relay before the sampler ever sleeps, so waiting for a
        // sleeper there might never succeed.
        if (ending != Ending::streamFails)
            waitUntil([&] { return relayed.clock().sleeperCount() == 1; }, "the relay runs");
        if (ending == Ending::serverEnds) loop.run(relayed.server()->finishWrites());
        if (ending == Ending::cancelled) relay.cancel();
        auto error = runtime::testing::failureOf(loop, relay);
        // Failure and cancellation both still reach the caller as errors after being reported;
        // only the server's end returns normally.
        EXPECT_EQ(static_cast<bool>(error), ending != Ending::serverEnds);

        auto events = relayed.events();
        // One event for the start and one for the end. The clock is never advanced here, so the
        // sampler adds none between them.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].outcome, Outcome::started);
        EXPECT_EQ(events[1].outcome, outcome);
        if (ending != Ending::cancelled) {
            EXPECT_EQ(events[1].failure, failure);
        }
        EXPECT_EQ(events[1].attempt, relayed.diagnostics()->attempt());
        EXPECT_GE(relayed.finishes(), 1);
    }
}

}  // namespace
}  // namespace vantely
