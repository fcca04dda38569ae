/*
 * Drives the stream's state by hand at fixed instants, with no coroutines or sockets. Incoming
 * segments go through `apply`, which updates the receive side and the outgoing buffer and puts
 * whatever a waiting reader or writer is due into a handoff. Outgoing bytes enter through
 * `appendOutgoing` or `offerWrite` and leave through `nextPacket`, which needs a carrier and
 * generation registered with `takeOverSender`. The carriers have their own cursors but share one
 * acknowledged offset and one flow controller, and the switch and restart tests check which of
 * these survive. Segment decoding is tested separately from the state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <numeric>

#include "VantelyAccessClient/Transport/TraversalByteStreamState.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using State = TraversalByteStreamState;
using Carrier = TraversalCarrier;

// Every instant in these tests is this one or a fixed distance from it, so delays are checked
// exactly and nothing sleeps.
const State::Instant origin{};

// Counts up from `first` and wraps after 255. With `first` equal to the stream offset, as in
// `run(10, 10)` at offset 10, each byte tells its own position, so a misplaced piece shows in a
// plain comparison.
Bytes run(std::size_t length, std::uint8_t first = 0) {
    Bytes bytes(length);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

/// A state whose relay loop owns the sender entry.
struct Fixture {
    State state{origin};
    UUID generation = UUID::random();
    // A new state has the relay selected, so this entry alone lets `nextPacket` build packets. The
    // loop must present the same `generation` on each call.
    Fixture() { state.takeOverSender(Carrier::relay, generation, makeTraversalWakeup(), origin); }

    // The handoff is dropped on return, so this helper suits only states without a waiting reader
    // or writer; what they were due would be lost with it.
    void data(std::uint64_t offset, const Bytes& bytes, std::uint64_t acknowledgement = 0) {
        TraversalStreamHandoff handoff;
        state.apply({traversal_segment::dataType, offset, acknowledgement, bytes}, origin, false, handoff);
    }
    void acknowledge(std::uint64_t acknowledgement, TraversalStreamHandoff& handoff) {
        state.apply({traversal_segment::acknowledgementType, 0, acknowledgement, {}}, origin, false, handoff);
    }
    /// Sends everything written, so acknowledgements up to `next` are valid.
    void sendAll() {
        // Each packet moves the relay's cursor on, and an empty result ends the loop. Afterwards
        // `sentThrough` covers all written bytes, which is the limit that incoming
        // acknowledgements are checked against.
        while (state.nextPacket(Carrier::relay, generation, origin, false)) {}
    }
};

TEST(TraversalByteStreamState, ReassemblesOverlapsGapsAndDuplicates) {
    Fixture f;
    f.data(10, run(10, 10));  // beyond a gap
    EXPECT_EQ(f.state.received, 0u);
    f.data(30, run(10, 30));  // a second piece
    // This piece covers 5 to 44, while 10 to 19 and 30 to 39 are already held. Only 5 to 9, 20 to
    // 29 and 40 to 44 are stored, which makes five pieces together with the two earlier ones.
    f.data(5, run(40, 5));    // overlaps both: only the holes are new
    ASSERT_EQ(f.state.unordered.size(), 5u);
    // Bytes 0 to 7 close the gap although 5 to 7 are already held. The whole run up to 45 then
    // becomes contiguous and moves into a single ready chunk.
    f.data(0, run(8));        // fills the gap and overlaps the first hole
    EXPECT_EQ(f.state.received, 45u);
    EXPECT_TRUE(f.state.unordered.empty());
    ASSERT_EQ(f.state.ready.size(), 1u);
    EXPECT_EQ(f.state.ready.front(), run(45));
    f.data(0, run(45));       // a duplicate delivers nothing
    EXPECT_EQ(f.state.received, 45u);
    EXPECT_EQ(f.state.peakReceive, 45);
}

TEST(TraversalByteStreamState, HandsTheFirstChunkToAWaitingReader) {
    Fixture f;
    // Sets the waiting reader directly, as a pending read would leave it. The data must then go
    // into the handoff and count as consumed, and the reader's slot must be emptied so that it is
    // not served twice.
    f.state.reader = TraversalStreamReader{1, {}};
    TraversalStreamHandoff handoff;
    f.state.apply({traversal_segment::dataType, 0, 0, run(20)}, origin, false, handoff);
    ASSERT_TRUE(handoff.reader);
    EXPECT_EQ(handoff.reader->second, run(20));
    EXPECT_EQ(f.state.consumed, 20u);
    EXPECT_FALSE(f.state.reader);
}

TEST(TraversalByteStreamState, StartsANewReadyChunkPast64000Bytes) {
    Fixture f;
    f.data(0, Bytes(60000, 1));
    // 60000 + 5000 = 65000 would exceed the 64000 bytes a ready chunk may hold, so the second
    // segment is not joined to the first.
    f.data(60000, Bytes(5000, 2));
    ASSERT_EQ(f.state.ready.size(), 2u);
    EXPECT_EQ(f.state.ready.back().size(), 5000u);
}

TEST(TraversalByteStreamState, BoundsTheReceiveWindowAndThePiecesBehindAGap) {
    Fixture f;
    // Nothing has been consumed, so the window covers offsets 0 to `receiveWindow` - 1. A byte at
    // the last of these is accepted even though it lies behind a gap; one offset further is
    // refused.
    f.data(State::receiveWindow - 1, run(1));  // ends exactly at the window
    EXPECT_THROW(f.data(State::receiveWindow, run(1)), PairingFailure);
    Fixture g;
    // The pieces lie at 2, 4, 6 and so on up to 256, with a missing byte between neighbours, so no
    // two can be merged. Offset 0 never arrives, so none of them can be delivered and the count
    // reaches its limit exactly.
    for (std::uint64_t piece = 0; piece < State::maximumUnorderedPieces; ++piece) g.data(2 + 2 * piece, run(1));
    try {
        // Offset 1000 touches no held piece, so it would need an entry of its own. The error code
        // shows that the number of pieces is the limit here, not the window.
        g.data(1000, run(1));
        FAIL() << "a 129th piece behind the gap was accepted";
    } catch (const PairingFailure& failure) {
        EXPECT_EQ(failure.code(), PairingError::capacity);
    }
}

TEST(TraversalByteStreamState, RefusesAcknowledgementsOfBytesNeverSent) {
    Fixture f;
    f.state.appendOutgoing(run(100));
    f.sendAll();
    TraversalStreamHandoff handoff;
    f.acknowledge(100, handoff);
    EXPECT_EQ(f.state.acknowledged, 100u);
    try {
        // One byte more than was sent. Accepting it would move the acknowledged offset past the
        // data that exists, so it fails instead of being cut down to 100.
        f.acknowledge(101, handoff);
        FAIL();
    } catch (const PairingFailure& failure) {
        EXPECT_EQ(failure.code(), PairingError::invalidProof);
    }
    f.acknowledge(50, handoff);  // lower: ignored
    EXPECT_EQ(f.state.acknowledged, 100u);
}

TEST(TraversalByteStreamState, AcknowledgementsTrimTheOutgoingBufferAndAdmitTheWaitingWriter) {
    Fixture f;
    f.state.appendOutgoing(run(16000));
    f.state.appendOutgoing(run(1000));  // a new entry: 17000 > 16384
    // Fills the window to exactly `initialLimit`, so that the writer set below has no room until
    // an acknowledgement frees some.
    f.state.appendOutgoing(Bytes(TraversalFlowControl::initialLimit - 17000, 0));
    f.sendAll();
    f.state.writer = TraversalStreamWriter{1, run(100), {}};
    TraversalStreamHandoff handoff;
    // Drops the first entry, offsets 0 to 15999, and cuts 500 bytes off the second, which began at
    // 16000. The front is then at 16500 with 500 bytes left, and the freed room admits the
    // 100-byte writer within the same `apply`.
    f.acknowledge(16500, handoff);
    EXPECT_EQ(f.state.pending.front().offset(), 16500u);
    EXPECT_EQ(f.state.pending.front().size(), 500u);
    EXPECT_EQ(f.state.pending.front().bytes()[0], run(1000)[500]);
    // The admitted writer moves into the handoff for its caller to resume, and its bytes are
    // already in the outgoing buffer, which is why `next` grows by 100.
    EXPECT_TRUE(handoff.writer);
    EXPECT_FALSE(f.state.writer);
    EXPECT_EQ(f.state.next, std::uint64_t(TraversalFlowControl::initialLimit) + 100);
}

TEST(TraversalByteStreamState, BuildsPacketsOnlyForTheOwningLoopOfTheSelectedCarrier) {
    Fixture f;
    f.state.appendOutgoing(run(100));
    // These three calls differ from the successful one in one argument each: an unknown
    // generation, a carrier that is not selected, and the final flag. A refusal must not move the
    // cursor, or the packet expected below would be missing.
    EXPECT_FALSE(f.state.nextPacket(Carrier::relay, UUID::random(), origin, false));
    EXPECT_FALSE(f.state.nextPacket(Carrier::tcp, f.generation, origin, false));
    EXPECT_FALSE(f.state.nextPacket(Carrier::relay, f.generation, origin, true));
    auto packet = f.state.nextPacket(Carrier::relay, f.generation, origin, false);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->type, traversal_segment::dataType);
    EXPECT_FALSE(f.state.nextPacket(Carrier::relay, f.generation, origin, false)) << "nothing left, nothing owed";
}

TEST(TraversalByteStreamState, HoldsBackABareRelayAcknowledgementFor20Milliseconds) {
    Fixture f;
    f.data(0, run(100));
    // The data is taken first, so that the acknowledgement is the only thing left to send. The 20
    // milliseconds count from `origin`, when the data arrived: at 19 nothing goes out, and at 20
    // the packet is due.
    f.state.takeReady();
    EXPECT_FALSE(f.state.nextPacket(Carrier::relay, f.generation, origin + 19ms, false));
    // This is the time a transmit loop can sleep until when `nextPacket` gives it nothing.
    EXPECT_EQ(f.state.acknowledgementDeadline(Carrier::relay, f.generation, origin), origin + 20ms);
    auto packet = f.state.nextPacket(Carrier::relay, f.generation, origin + 20ms, false);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->type, traversal_segment::acknowledgementType);
    EXPECT_EQ(decodeStreamSegment(packet->type, packet->payload).acknowledgement, 100u);
}

TEST(TraversalByteStreamState, ASwitchResendsFromTheAcknowledgedOffsetWithoutNewFlights) {
    Fixture f;
    f.state.appendOutgoing(run(200));
    f.sendAll();
    TraversalStreamHandoff handoff;
    f.acknowledge(50, handoff);
    UUID tcp = UUID::random();
    // The TCP loop has to own its sender entry before it can build packets; selecting the carrier
    // alone gives it no generation to present.
    f.state.takeOverSender(Carrier::tcp, tcp, makeTraversalWakeup(), origin);
    f.state.select(Carrier::tcp, false);
    EXPECT_EQ(f.state.flow.limit(), TraversalFlowControl::initialLimit);
    // Of the 200 bytes sent over the relay, 50 are acknowledged, so TCP starts at 50 and carries
    // the other 150. They had been sent before, so no flight is recorded for them: an
    // acknowledgement could not tell which of the two sendings it answers.
    auto packet = f.state.nextPacket(Carrier::tcp, tcp, origin, false);
    ASSERT_TRUE(packet);
    auto segment = decodeStreamSegment(packet->type, packet->payload);
    EXPECT_EQ(segment.offset, 50u);
    EXPECT_EQ(segment.data.size(), 150u);
    EXPECT_TRUE(f.state.flow.flights().empty());
    EXPECT_EQ(f.state.directBytes, 150u);
}

/// A fixture whose relay sent 200 bytes and got 50 of them acknowledged, so
/// that its flow controller holds a flight and a delivery time.
Fixture withFlowHistory() {
    Fixture f;
    f.state.appendOutgoing(run(200));
    f.sendAll();
    TraversalStreamHandoff handoff;
    f.acknowledge(50, handoff);
    return f;
}

// Looks at all three traces of past traffic, because a reset that left one of them behind would
// carry measurements over from the old connection.
bool flowIsFresh(const State& state) {
    return state.flow.flights().empty() && !state.flow.minimumRTT() && !state.flow.lastDelivery();
}

TEST(TraversalByteStreamState, SelectingTheSelectedCarrierAgainResetsOnlyTheFlowWhenAsked) {
    for (bool resetFlow : {false, true}) {
        Fixture f = withFlowHistory();
        // Any value that nothing here would produce by itself will do: if selecting again touched
        // the relay's sender entry, the 7 would be gone.
        f.state.sender(Carrier::relay).acknowledged = 7;
        ASSERT_FALSE(flowIsFresh(f.state));
        f.state.select(Carrier::relay, resetFlow);
        EXPECT_EQ(flowIsFresh(f.state), resetFlow) << resetFlow;
        // A rewind would put the cursor at 50, the acknowledged offset. It stays at 200 because
        // the carrier has not changed, so nothing needs to be sent again.
        EXPECT_EQ(f.state.sender(Carrier::relay).cursor, 200u) << "no rewind, resetFlow " << resetFlow;
        EXPECT_EQ(f.state.sender(Carrier::relay).acknowledged, 7u) << resetFlow;
        EXPECT_EQ(f.state.selected, Carrier::relay);
    }
}

TEST(TraversalByteStreamState, RestartRewindsTheCarrierAndResetsTheFlowOnlyOfTheSelectedOne) {
    for (Carrier restarted : {Carrier::relay, Carrier::tcp}) {
        Fixture f = withFlowHistory();
        // TCP has sent nothing, so its cursor is moved by hand; otherwise a rewind could not be
        // told from an untouched entry. The relay's cursor already stands at 200.
        f.state.sender(Carrier::tcp).cursor = 120;
        f.state.sender(restarted).acknowledged = 9;
        f.state.restart(restarted);
        EXPECT_EQ(f.state.sender(restarted).cursor, 50u) << caseName(restarted);
        // Forgetting what this carrier last acknowledged makes the stream owe the peer an
        // acknowledgement again, since the earlier one may have been lost with the connection.
        EXPECT_EQ(f.state.sender(restarted).acknowledged, 0u) << caseName(restarted);
        // The flow history describes the selected carrier, here the relay. Restarting TCP while it
        // is not selected must leave that history alone.
        EXPECT_EQ(flowIsFresh(f.state), restarted == Carrier::relay) << caseName(restarted);
    }
    Fixture closed = withFlowHistory();
    closed.state.closedState(origin);
    closed.state.sender(Carrier::relay).cursor = 99;
    closed.state.restart(Carrier::relay);
    EXPECT_EQ(closed.state.sender(Carrier::relay).cursor, 99u) << "a closed stream changes nothing";
}

TEST(TraversalByteStreamState, RefusesAWriteWhoseOffsetWouldPassTheLargest64BitValue) {
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    Fixture f;
    // All three offsets move together, so that nothing is outstanding and the window has room.
    // Only the 64-bit limit can then refuse a write.
    f.state.next = f.state.acknowledged = f.state.sentThrough = largest - 2;
    const struct {
        std::size_t length;
        State::WriteOutcome outcome;
    } cases[] = {{3, State::WriteOutcome::refused}, {2, State::WriteOutcome::admitted},
                 {1, State::WriteOutcome::refused}, {0, State::WriteOutcome::admitted}};
    for (const auto& c : cases) {
        TraversalStreamWriter writer{1, run(c.length), {}};
        EXPECT_EQ(f.state.offerWrite(writer, false), c.outcome) << c.length;
    }
    EXPECT_EQ(f.state.next, largest);
    EXPECT_FALSE(f.state.writer);
}

TEST(TraversalByteStreamState, AWriteBeyondTheWindowWaitsAndASecondWriterIsRefused) {
    Fixture f;
    TraversalStreamWriter filling{1, Bytes(TraversalFlowControl::initialLimit, 0), {}};
    // A write that fills the window exactly is admitted without waiting, so the next byte is the
    // first that has to wait.
    EXPECT_EQ(f.state.offerWrite(filling, false), State::WriteOutcome::admitted);
    TraversalStreamWriter waiting{2, run(1), {}};
    EXPECT_EQ(f.state.offerWrite(waiting, false), State::WriteOutcome::waiting);
    ASSERT_TRUE(f.state.writer);
    EXPECT_EQ(f.state.writer->id, 2u);
    TraversalStreamWriter second{3, run(1), {}};
    // There is one slot for a waiting writer. The second is refused instead of replacing the
    // first, whose caller would otherwise never be resumed.
    EXPECT_EQ(f.state.offerWrite(second, false), State::WriteOutcome::refused);
    TraversalStreamWriter afterTheSession{4, {}, {}};
    EXPECT_EQ(f.state.offerWrite(afterTheSession, true), State::WriteOutcome::refused);
}

TEST(TraversalByteStreamState, ADuplicateBelowTheLastAcknowledgementOwesAFreshOne) {
    Fixture f;
    f.data(0, run(100));
    f.state.takeReady();
    // One second is well past the 20 millisecond delay, so the bare acknowledgement of 100 goes
    // out now and is recorded on the relay's entry.
    ASSERT_TRUE(f.state.nextPacket(Carrier::relay, f.generation, origin + 1s, false));
    EXPECT_EQ(f.state.sender(Carrier::relay).acknowledged, 100u);
    // Bytes 40 to 49 were acknowledged before, so their return suggests that the peer missed it.
    // Lowering the record to 40 puts it below the 100 received, which makes an acknowledgement due
    // again.
    f.data(40, run(10));
    EXPECT_EQ(f.state.sender(Carrier::relay).acknowledged, 40u);
}

TEST(TraversalByteStreamState, FailsEverythingOnceClosed) {
    Fixture f;
    f.state.appendOutgoing(run(10));
    // Replaces the state with an empty, closed one and returns the old one, so the caller still
    // holds the old reader, writer and offsets and can finish them.
    State old = f.state.closedState(origin);
    EXPECT_FALSE(old.closed);
    EXPECT_EQ(old.next, 10u);
    EXPECT_TRUE(f.state.closed);
    EXPECT_EQ(f.state.next, 0u);
    TraversalStreamHandoff handoff;
    // Acknowledging 0 would be harmless on an open stream, so the failure comes from the closing
    // alone.
    EXPECT_THROW(f.acknowledge(0, handoff), PeerTLSFailure);
    EXPECT_FALSE(f.state.nextPacket(Carrier::relay, f.generation, origin, false));
}

TEST(TraversalStreamSegment, DecodesOnlyWellFormedPayloads) {
    // The encoded form without data is the offset followed by the acknowledgement, 16 bytes in
    // all, which is why dropping one byte gives the 15-byte case.
    const Bytes header = encodeStreamSegment(7, 9, {});
    const struct {
        const char* name;
        std::uint8_t type;
        Bytes payload;
        bool valid;
    } cases[] = {
        {"acknowledgement", 6, header, true},
        {"acknowledgement with data", 6, encodeStreamSegment(7, 9, run(1)), false},
        {"data", 5, encodeStreamSegment(7, 9, run(10)), true},
        {"64000 data bytes", 5, encodeStreamSegment(7, 9, Bytes(64000)), true},
        {"64001 data bytes", 5, encodeStreamSegment(7, 9, Bytes(64001)), false},
        {"data segment without data", 5, header, false},
        {"15-byte payload", 6, Bytes(header.begin(), header.end() - 1), false},
        {"other type", 9, header, false},
    };
    for (const auto& c : cases) {
        if (c.valid) {
            auto segment = decodeStreamSegment(c.type, c.payload);
            EXPECT_EQ(segment.offset, 7u) << c.name;
            EXPECT_EQ(segment.acknowledgement, 9u) << c.name;
        } else {
            EXPECT_THROW(decodeStreamSegment(c.type, c.payload), PairingFailure) << c.name;
        }
    }
}

}  // namespace
}  // namespace vantely
