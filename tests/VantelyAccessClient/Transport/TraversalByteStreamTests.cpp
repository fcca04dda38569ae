/*
 * Runs the stream's coroutines on a test loop, with the peer played by a second key pair or, for
 * the relay mailbox, by a second stream. Packets sealed by the peer go into `receive`, and
 * `transmit` loops hand the sealed answers to a recording send that the tests open again. Because
 * these loops run concurrently with the test body, each step waits for a visible condition, such
 * as a registered reader, a packet count or a sleeper on the virtual clock, before the next one
 * starts. The gateway tests put the bounded byte interface and its authorization deadline on top
 * of the same stream.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStream.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStreamGateway.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/TraversalStreamCarriers.hpp"
#include "tests/VantelyAccessClient/Transport/TraversalMetricsTesting.hpp"

namespace vantely {
namespace {

/// What a new or closed stream reports.
using testing::freshMetrics;

using namespace std::chrono_literals;
using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
using Carrier = TraversalByteStream::Carrier;
namespace asio = runtime::asio;

/// The controller's stream, fed by hand with packets the host seals.
struct Endpoint {
    // The two key sets belong together, so what `peer` seals the stream can open, and the other
    // way round. `stop` captures `this`, so an endpoint must stay where it was built for as long
    // as its stream may call back.
    explicit Endpoint(runtime::Clock clock = runtime::Clock::continuous()) {
        auto [hostKeys, controllerKeys] = testing::traversalKeyPair();
        peer = std::make_unique<TraversalAuthentication>(hostKeys);
        stream = TraversalByteStream::create(controllerKeys, {.stop = [this] { ++stops; }, .clock = std::move(clock)});
    }
    // The acknowledgement is 0, so a delivery never frees any of the stream's outgoing window.
    void deliver(std::uint64_t offset, const Bytes& data) {
        stream->receive(peer->seal(5, encodeStreamSegment(offset, 0, data)));
    }

    std::unique_ptr<TraversalAuthentication> peer;
    std::shared_ptr<TraversalByteStream> stream;
    // Counts requests to end the session and does nothing else. A test that needs the stream to be
    // closed afterwards has to close it itself.
    std::atomic<int> stops = 0;
};

/// A carrier's send operation that records what it was given.
struct RecordingSend {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<Bytes>> sent = std::make_shared<std::vector<Bytes>>();

    TraversalByteStream::Send operation() const {
        return [mutex = mutex, sent = sent](ByteView bytes) -> asio::awaitable<void> {
            std::lock_guard lock(*mutex);
            // Copies the bytes, because the view need not stay valid once the send has ended.
            sent->emplace_back(bytes.begin(), bytes.end());
            co_return;
        };
    }
    std::size_t count() const {
        std::lock_guard lock(*mutex);
        return sent->size();
    }
    // Needs at least one recorded packet, so the tests first wait until `count` has reached the
    // number they expect.
    Bytes last() const {
        std::lock_guard lock(*mutex);
        return sent->back();
    }
};

// True only for a `PeerTLSFailure` with the code `closed`. An operation that succeeds or fails
// with another code gives false, and an exception of another type passes through and fails the
// test.
bool failsClosed(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const PeerTLSFailure& failure) {
        return failure.code() == PeerTLSError::closed;
    }
    return false;
}

TEST(TraversalByteStream, ASecondReaderFailsAndTheFirstStillReceives) {
    TestLoop loop;
    Endpoint end;
    auto first = runtime::spawn(loop.executor(), end.stream->read());
    // The spawned read registers itself at some later moment. Without this wait the read below
    // could become the first one, and the test would hang in it.
    waitUntil([&] { return end.stream->inspect([](const auto& state) { return state.reader.has_value(); }); });
    // The refusal must leave the registered reader alone, which the delivery after it proves.
    EXPECT_TRUE(failsClosed([&] { loop.run(end.stream->read()); }));
    end.deliver(0, bytesOf("hello"));
    EXPECT_EQ(loop.wait(first), bytesOf("hello"));
}

TEST(TraversalByteStream, AfterCloseEveryOperationFailsClosedEvenWithUnreadData) {
    TestLoop loop;
    Endpoint end;
    end.deliver(0, bytesOf("unread"));
    // The first write fills the window exactly and returns, as no transmit loop is needed to admit
    // it. The second finds no room and stays registered as the waiting writer until the stream
    // closes.
    auto waitingWrite = runtime::spawn(loop.executor(), [&]() -> asio::awaitable<void> {
        co_await end.stream->write(Bytes(TraversalFlowControl::initialLimit, 0));
        co_await end.stream->write(Bytes(1, 0));  // waits: the window is full
    });
    waitUntil([&] { return end.stream->inspect([](const auto& state) { return state.writer.has_value(); }); });
    end.stream->close();
    // Closing twice is allowed; the second call must find nothing left to finish.
    end.stream->close();
    EXPECT_TRUE(failsClosed([&] { loop.wait(waitingWrite); }));
    // The six bytes delivered before the closing were never read. They are dropped rather than
    // handed out, so a read after the closing always fails.
    EXPECT_TRUE(failsClosed([&] { loop.run(end.stream->read()); }));
    EXPECT_TRUE(failsClosed([&] { loop.run(end.stream->write(bytesOf("x"))); }));
    // Offset 6 directly follows the unread data, so on an open stream this packet would be
    // accepted.
    EXPECT_TRUE(failsClosed([&] { end.deliver(6, bytesOf("more")); }));
    RecordingSend send;
    // Unlike reads and writes, a transmit loop started on a closed stream returns normally and
    // sends nothing.
    loop.run(end.stream->transmit(Carrier::relay, send.operation()));
    EXPECT_EQ(send.count(), 0u);
    EXPECT_EQ(end.stream->bufferMetrics(), freshMetrics());
}

TEST(TraversalByteStream, OnlyTheSelectedCarrierSendsFramedPackets) {
    TestLoop loop;
    Endpoint end;
    RecordingSend tcp;
    auto transmitting = runtime::spawn(loop.executor(), end.stream->transmit(Carrier::tcp, tcp.operation()));
    loop.run(end.stream->write(bytesOf("payload")));
    // Wakes the TCP loop while the relay is still selected. The loop must look at the state, find
    // that it may not send and wait again.
    end.stream->signalSenders();
    EXPECT_EQ(tcp.count(), 0u);
    end.stream->select(Carrier::tcp, false);
    waitUntil([&] { return tcp.count() == 1; });
    Bytes framed = tcp.last();
    ASSERT_GT(framed.size(), 4u);
    // Over TCP, packets are preceded by their length as four bytes, highest first, not counting
    // those four. A byte stream has no packet boundaries, so the receiver needs it; the relay
    // tests open what was sent as it is.
    EXPECT_EQ(framed[0] << 24 | framed[1] << 16 | framed[2] << 8 | framed[3], int(framed.size() - 4));
    // Skips the length prefix, since only the bytes after it were sealed.
    auto opened = end.peer->open(ByteView(framed).subspan(4), 65536);
    ASSERT_TRUE(opened);
    auto segment = decodeStreamSegment(opened->type, opened->payload);
    EXPECT_EQ(Bytes(segment.data.begin(), segment.data.end()), bytesOf("payload"));
    end.stream->close();
    loop.wait(transmitting);
}

TEST(TraversalByteStream, ANewLoopTakesTheCarrierOverAndResendsFromTheAcknowledgedOffset) {
    TestLoop loop;
    Endpoint end;
    RecordingSend older, newer;
    auto first = runtime::spawn(loop.executor(), end.stream->transmit(Carrier::relay, older.operation()));
    loop.run(end.stream->write(bytesOf("abc")));
    waitUntil([&] { return older.count() == 1; });
    // Starting a second loop for the same carrier replaces the sender entry's generation. The
    // first loop wakes, finds that it no longer owns the entry and ends without an error.
    auto second = runtime::spawn(loop.executor(), end.stream->transmit(Carrier::relay, newer.operation()));
    loop.wait(first);  // leaves normally
    waitUntil([&] { return newer.count() == 1; });
    auto resent = end.peer->open(newer.last(), 65536);
    ASSERT_TRUE(resent);
    // No acknowledgement has arrived, so the new loop begins at offset 0 and sends "abc" a second
    // time. The old connection may have lost the first packet.
    EXPECT_EQ(decodeStreamSegment(resent->type, resent->payload).offset, 0u);
    second.cancel();
    EXPECT_TRUE(runtime::testing::endsAborted(loop, second));
}

TEST(TraversalByteStream, TheRelayAcknowledgesWithin20Milliseconds) {
    TestLoop loop;
    runtime::VirtualClock clock;
    Endpoint end(clock.clock());
    RecordingSend relay;
    auto transmitting = runtime::spawn(loop.executor(), end.stream->transmit(Carrier::relay, relay.operation()));
    end.deliver(0, bytesOf("data"));
    EXPECT_EQ(loop.run(end.stream->read()), bytesOf("data"));
    // A sleeper shows that the loop has seen the owed acknowledgement and chosen to wait.
    // Advancing the clock earlier could let the loop start its delay after the jump and never
    // reach the end of it.
    waitUntil([&] { return clock.sleeperCount() == 1; });  // the delayed acknowledgement
    EXPECT_EQ(relay.count(), 0u);
    clock.advance(20ms);
    waitUntil([&] { return relay.count() == 1; });
    auto acknowledgement = end.peer->open(relay.last(), 65536);
    ASSERT_TRUE(acknowledgement);
    EXPECT_EQ(acknowledgement->type, traversal_segment::acknowledgementType);
    // The acknowledgement is the offset after the last byte received, so the four bytes of "data"
    // give 4.
    EXPECT_EQ(decodeStreamSegment(acknowledgement->type, acknowledgement->payload).acknowledgement, 4u);
    end.stream->close();
    loop.wait(transmitting);
}

TEST(TraversalByteStream, ACancelledReaderLeavesTheDataForTheNext) {
    TestLoop loop;
    Endpoint end;
    auto cancelled = runtime::spawn(loop.executor(), end.stream->read());
    waitUntil([&] { return end.stream->inspect([](const auto& state) { return state.reader.has_value(); }); });
    cancelled.cancel();
    // Waits until the cancelled read has really ended and given up its reader slot. Otherwise the
    // delivery could go to a reader that nobody waits for any more, and "kept" would be lost.
    EXPECT_TRUE(runtime::testing::endsAborted(loop, cancelled));
    end.deliver(0, bytesOf("kept"));
    EXPECT_EQ(loop.run(end.stream->read()), bytesOf("kept"));
}

/// The stream segment inside a packet the endpoint's stream sent.
struct SentSegment {
    std::uint64_t offset = 0;
    Bytes data;
};
// Opens a packet as the peer would and copies the data out, so the result does not depend on the
// opened payload. A packet that does not open throws, which fails the test at once.
SentSegment openSent(const Endpoint& end, ByteView packet) {
    auto opened = end.peer->open(packet, traversal_segment::maximumPacketLength);
    if (!opened) throw std::runtime_error("the packet does not open");
    auto segment = decodeStreamSegment(opened->type, opened->payload);
    return {segment.offset, Bytes(segment.data.begin(), segment.data.end())};
}

TEST(TraversalByteStream, ATransmitLoopEndsWithItsSendsFailureAndANewLoopResends) {
    TestLoop loop;
    Endpoint end;
    loop.run(end.stream->write(bytesOf("unacknowledged")));
    // The `co_return` is never reached, but it makes the lambda a coroutine. The exception is
    // therefore raised when the send is awaited, as with a broken connection, and not when the
    // operation is called.
    auto failing = [](ByteView) -> asio::awaitable<void> {
        throw PairingFailure(PairingError::unavailable);
        co_return;
    };
    EXPECT_EQ(testing::failureCaseOf<PairingError>(
                  [&] { loop.run(end.stream->transmit(Carrier::relay, failing)); }),
              PairingError::unavailable);
    // While `signal` is set, wake-ups go to the loop that registered it. A loop that ended by an
    // exception must clear it just as one that ends normally does.
    EXPECT_FALSE(end.stream->inspect([](const auto& state) { return state.sender(Carrier::relay).signal.has_value(); }))
        << "the failed loop gave up its wake-ups";
    RecordingSend relay;
    auto transmitting = runtime::spawn(loop.executor(), end.stream->transmit(Carrier::relay, relay.operation()));
    waitUntil([&] { return relay.count() == 1; });
    auto resent = openSent(end, relay.last());
    // The first loop had taken the bytes for sending when it failed. The new loop still starts at
    // 0, because only an acknowledgement, not an attempt to send, moves the resend point.
    EXPECT_EQ(resent.offset, 0u);
    EXPECT_EQ(resent.data, bytesOf("unacknowledged"));
    end.stream->close();
    loop.wait(transmitting);
}

TEST(TraversalByteStream, RestartMakesTheRunningLoopResendEverythingUnacknowledged) {
    TestLoop loop;
    Endpoint end;
    RecordingSend relay;
    auto transmitting = runtime::spawn(loop.executor(), end.stream->transmit(Carrier::relay, relay.operation()));
    loop.run(end.stream->write(bytesOf("abc")));
    waitUntil([&] { return relay.count() == 1; });
    // Rewinds the relay's cursor to the acknowledged offset, here 0, and wakes the loop that is
    // already running. The second packet comes from that same loop, with no new `transmit`.
    end.stream->restart(Carrier::relay);
    waitUntil([&] { return relay.count() == 2; });
    auto resent = openSent(end, relay.last());
    EXPECT_EQ(resent.offset, 0u);
    EXPECT_EQ(resent.data, bytesOf("abc"));
    end.stream->close();
    loop.wait(transmitting);
}

TEST(TraversalRelaySend, APumpCutShortMidSendSendsThePacketAgainOnceRearmed) {
    TestLoop loop;
    auto [hostKeys, controllerKeys] = testing::traversalKeyPair();
    auto host = TraversalByteStream::create(hostKeys, {});
    auto controller = TraversalByteStream::create(controllerKeys, {});
    std::atomic<int> wakes = 0;
    // The mailbox sits between a transmit loop that waits for its packet to go and a pump that
    // fetches it. The callback tells the pump that there is something to fetch.
    auto mailbox = std::make_shared<TraversalRelaySend>([&] { ++wakes; });
    auto transmitting = runtime::spawn(
        loop.executor(), host->transmit(Carrier::relay, [mailbox](ByteView packet) { return mailbox->write(packet); }));
    loop.run(host->write(bytesOf("survives the relay")));
    waitUntil([&] { return mailbox->hasPendingBytes(); });
    // The old relay's pump takes the packet and breaks before it has gone.
    auto cut = mailbox->beginSending();
    ASSERT_TRUE(cut);
    EXPECT_FALSE(mailbox->beginSending()) << "still being sent";
    // The relay is re-attached: the session restarts the carrier and rearms the mailbox.
    int wakesBefore = wakes;
    host->restart(Carrier::relay);
    mailbox->rearm();
    // Rearming offers the unfinished packet again and wakes the pump once. `host->restart` adds no
    // wake here, since the transmit loop is still waiting inside its mailbox write.
    EXPECT_EQ(wakes, wakesBefore + 1);
    auto again = mailbox->beginSending();
    ASSERT_TRUE(again);
    // The very bytes that were cut off are offered again, rather than a newly sealed packet.
    EXPECT_EQ(*again, *cut);
    controller->receive(*again);
    // Completes the mailbox write, which lets the transmit loop continue. Without it the loop
    // would stay in its first send and the restart's resending would never appear.
    mailbox->finishSending();
    EXPECT_EQ(loop.run(controller->read()), bytesOf("survives the relay"));
    // The transmit loop went on: the restart's resending reaches the mailbox.
    waitUntil([&] { return mailbox->hasPendingBytes(); });
    mailbox->close();
    host->close();
    mailbox->rearm();
    EXPECT_FALSE(mailbox->beginSending()) << "a closed mailbox stays empty";
    try {
        loop.wait(transmitting);
    } catch (const PeerTLSFailure&) {
        // The loop's pending send failed with the mailbox's closing.
    }
}

/// Whether a gateway byte stream can be made from arguments of these types.
template <class... Arguments>
concept MakesGatewayStream = requires(Arguments... arguments) { traversalGatewayByteStream(arguments...); };

TEST(TraversalByteStreamGateway, CannotBeMadeWithoutAnExecutorForItsDeadline) {
    using Stream = std::shared_ptr<TraversalByteStream>;
    // Leaving the executor out must fail at compile time, with or without options, because the
    // deadline's timer has nowhere to run without one.
    static_assert(!MakesGatewayStream<Stream, TraversalGatewayOptions>);
    static_assert(!MakesGatewayStream<Stream>);
    static_assert(MakesGatewayStream<Stream, asio::any_io_executor>);
    static_assert(MakesGatewayStream<Stream, asio::any_io_executor, TraversalGatewayOptions>);
    Endpoint end;
    // A default-constructed `any_io_executor` has the right type but holds no executor, so this
    // case can only be caught at run time.
    EXPECT_THROW(traversalGatewayByteStream(end.stream, asio::any_io_executor()), std::invalid_argument);
}

TEST(TraversalByteStreamGateway, ReceivesInBoundedPartsAndEndsWithTheStreamsClosedFailure) {
    TestLoop loop;
    Endpoint end;
    auto gateway = traversalGatewayByteStream(end.stream, loop.executor());
    end.deliver(0, bytesOf("0123456789"));
    // Takes 4 of the 10 delivered bytes. The other 6 stay in the receive buffer, are still counted
    // there, and come first in the next read.
    EXPECT_EQ(loop.run(gateway.receiveExactly(4)), bytesOf("0123"));
    EXPECT_EQ(gateway.transportSnapshot()->receiveBytes, 6);
    // 65536 is an upper limit and not a demand: the call returns the 6 bytes at hand instead of
    // waiting for more.
    EXPECT_EQ(loop.run(gateway.receiveChunk(65536)), bytesOf("456789"));
    loop.run(gateway.sendChunk(bytesOf("out"), GatewayWritePermit::unrestricted()));
    // No transmit loop runs and no acknowledgement arrives, so the three bytes of "out" stay
    // outstanding.
    EXPECT_EQ(gateway.transportSnapshot()->sendBytesAwaitingAcknowledgement, 3);
    EXPECT_FALSE(gateway.connectionPath());
    gateway.close();
    // Closing the gateway asks the session to stop, and the endpoint only counts that request.
    EXPECT_EQ(end.stops, 1);
    end.stream->close();  // what the session's stop does
    EXPECT_TRUE(failsClosed([&] { loop.run(gateway.receiveChunk(100)); }));
}

TEST(TraversalByteStreamGateway, TheAuthorizationDeadlineEndsTheSession) {
    TestLoop loop;
    runtime::VirtualClock clock;
    Endpoint end;
    auto gateway = traversalGatewayByteStream(end.stream, loop.executor(), {.clock = clock.clock()});
    gateway.setAuthorizationDeadline(clock.now() + 10s);
    waitUntil([&] { return clock.sleeperCount() == 1; });
    gateway.setAuthorizationDeadline(clock.now() + 20s);  // replaces the first
    // Both conditions are needed. The old timer is cancelled on the loop, so for a moment the
    // first sleeper may still be there; one sleeper with the later deadline shows that the
    // exchange is complete.
    waitUntil([&] { return clock.sleeperCount() == 1 && clock.nextDeadline() == clock.now() + 20s; });
    clock.advance(10s);
    // The first deadline has now passed. A timer left over from it would have raised the count.
    EXPECT_EQ(end.stops, 0);
    clock.advance(10s);
    waitUntil([&] { return end.stops == 1; });
}

TEST(TraversalByteStreamGateway, AuthorizationDeadlinesAreOnTheContinuousClockByDefault) {
    TestLoop loop;
    Endpoint end;
    auto gateway = traversalGatewayByteStream(end.stream, loop.executor());
    // The deadline is already due when it is set, so the test runs on the real clock without
    // having to wait.
    gateway.setAuthorizationDeadline(runtime::ContinuousClock::now());
    waitUntil([&] { return end.stops == 1; });
}

}  // namespace
}  // namespace vantely
