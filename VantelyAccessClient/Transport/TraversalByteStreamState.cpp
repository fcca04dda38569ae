/*
 * Tracks both directions of a reliable byte stream by absolute 64-bit offsets. Written bytes enter
 * `pending` at `next`, go out in packets built by appendNextPacket(), and leave when a segment
 * passed to apply() acknowledges them, which may also admit the waiting writer. Received bytes go
 * to `ready`, or wait in `unordered` behind a gap, and count as consumed once a reader takes them.
 * The carriers share these buffers but each has its own cursor, so a newly selected one can resend
 * from `acknowledged`. The offsets keep acknowledged <= sentThrough <= next and consumed <=
 * received.
 */
#include "VantelyAccessClient/Transport/TraversalByteStreamState.hpp"

#include <algorithm>
#include <limits>

#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

using traversal_segment::maximumData;

TraversalByteStreamSender freshSender(runtime::ContinuousInstant now) {
    // The random generation matches no transmit loop, so this entry yields no packets until
    // takeOverSender() installs a loop's own.
    return TraversalByteStreamSender{.receiptAt = now, .generation = UUID::random(), .signal = std::nullopt};
}

}  // namespace

// Wake-ups posted while the loop is busy collapse into one, so a single wake-up may stand for
// several changes.
TraversalWakeup makeTraversalWakeup() { return TraversalWakeup(runtime::BufferingPolicy::bufferingNewest(1)); }

TraversalByteStreamState::TraversalByteStreamState(Instant now) {
    senders.fill(freshSender(now));
}

TraversalByteStreamState TraversalByteStreamState::closedState(Instant now) {
    // The returned state still holds the waiting reader, writer and loop channels, so the caller
    // can release them after the swap.
    TraversalByteStreamState replacement(now);
    replacement.closed = true;
    return std::exchange(*this, std::move(replacement));
}

bool TraversalByteStreamState::admits(std::size_t n) const {
    // With a limit of 120000 and 100000 bytes outstanding, 20000 more are admitted and 20001 are
    // not. The entry count is tested even if the write would join the last entry.
    return (next - acknowledged) + n <= static_cast<std::uint64_t>(flow.limit()) &&
           pending.size() < maximumPendingEntries;
}

void TraversalByteStreamState::appendOutgoing(Bytes bytes) {
    std::size_t n = bytes.size();
    // An entry of 16000 bytes takes 384 more but not 385. A single larger write stays one entry.
    // Either way the runs stay contiguous up to `next`, which the copy loop in appendNextPacket()
    // relies on.
    if (!pending.empty() && pending.back().size() + n <= coalescedEntryBytes)
        pending.back().append(bytes);
    else
        pending.emplace_back(next, std::move(bytes));
    next += n;
    peakOutstanding = std::max(peakOutstanding, static_cast<std::int64_t>(next - acknowledged));
}

TraversalByteStreamState::WriteOutcome TraversalByteStreamState::offerWrite(TraversalStreamWriter& offered,
                                                                          bool sessionClosed) {
    std::size_t n = offered.bytes.size();
    // Subtracting from the maximum keeps the overflow test itself from wrapping. It still holds
    // when a waiting writer is admitted later, because no other write can move `next` while one
    // waits.
    if (closed || sessionClosed || writer || n > std::numeric_limits<std::uint64_t>::max() - next)
        return WriteOutcome::refused;
    if (admits(n)) {
        // Only the bytes are moved out here; the completion stays in `offered` for the caller to
        // resume.
        appendOutgoing(std::move(offered.bytes));
        return WriteOutcome::admitted;
    }
    writer = std::move(offered);
    return WriteOutcome::waiting;
}

std::optional<Bytes> TraversalByteStreamState::takeReady() {
    if (ready.empty()) return std::nullopt;
    Bytes chunk = std::move(ready.front());
    ready.pop_front();
    // Consumption, not arrival, advances the offset we acknowledge and opens the receive window,
    // so a slow reader holds the peer back.
    consumed += chunk.size();
    return chunk;
}

std::optional<std::uint8_t> TraversalByteStreamState::appendNextPacket(TraversalCarrier carrier,
                                                                       const UUID& generation, Instant now,
                                                                       bool sessionClosed, Bytes& out) {
    auto& entry = sender(carrier);
    // A loop that was replaced still carries its old generation and gets nothing here, so two
    // loops cannot both advance one cursor.
    if (closed || sessionClosed || carrier != selected || entry.generation != generation) return std::nullopt;
    // The cursor can lag behind: at cursor 1000 with 3000 acknowledged, sending starts at 3000,
    // since the earlier bytes have left `pending`.
    std::uint64_t start = std::max(entry.cursor, acknowledged);
    std::uint64_t length = std::min<std::uint64_t>(next - start, maximumData);

    bool owed = consumed > entry.acknowledged;
    // With 50000 consumed bytes unacknowledged 5 ms after the last relay packet, a bare
    // acknowledgement waits; 128000 bytes or 20 ms release it. The hold matters only when there is
    // no data, as a data packet carries the acknowledgement anyway.
    bool heldBack = owed && carrier == TraversalCarrier::relay &&
                    consumed - entry.acknowledged < relayAcknowledgementBytes &&
                    now - entry.receiptAt < relayAcknowledgementDelay;
    if (length == 0 && (!owed || heldBack)) return std::nullopt;

    out.reserve(out.size() + traversal_segment::headerLength + length);
    appendStreamSegmentHeader(out, start, consumed);
    std::uint64_t end = start + length;
    // Copies the parts of the runs that overlap [start, end). For 1000 to 2000, runs [500, 1200)
    // and [1200, 5000) give 200 and 800 bytes. Inside the loop `entry` is a buffer run, not the
    // sender.
    for (const auto& entry : pending) {
        if (entry.offset() >= end) break;
        if (entry.end() <= start) continue;
        std::uint64_t from = std::max(entry.offset(), start);
        std::uint64_t to = std::min(entry.end(), end);
        append(out, entry.bytes().subspan(from - entry.offset(), to - from));
    }

    (carrier == TraversalCarrier::relay ? relayBytes : directBytes) += length;
    // The cursor moves when the packet is built, not when it arrives; lost bytes go out again only
    // after the cursor is set back.
    entry.cursor = end;
    entry.acknowledged = consumed;
    entry.receiptAt = now;
    // Resent bytes are not recorded as new sends. `sentThrough` does not go back on a rewind, so
    // late acknowledgements of earlier packets stay valid.
    if (end > sentThrough) {
        // The last argument of recordSend() tells whether the outstanding bytes are within one
        // full packet of the limit. The clamp to zero keeps a limit below maximumData from
        // becoming a huge unsigned value.
        auto window = static_cast<std::uint64_t>(std::max<std::int64_t>(flow.limit() - std::int64_t(maximumData), 0));
        flow.recordSend(end, acknowledged, now, next - acknowledged >= window);
        sentThrough = end;
    }
    return length == 0 ? traversal_segment::acknowledgementType : traversal_segment::dataType;
}

std::optional<TraversalOutgoingPacket> TraversalByteStreamState::nextPacket(TraversalCarrier carrier,
                                                                            const UUID& generation, Instant now,
                                                                            bool sessionClosed) {
    Bytes payload;
    auto type = appendNextPacket(carrier, generation, now, sessionClosed, payload);
    if (!type) return std::nullopt;
    return TraversalOutgoingPacket{*type, std::move(payload)};
}

void TraversalByteStreamState::apply(const DecodedStreamSegment& segment, Instant now, bool sessionClosed,
                                     TraversalStreamHandoff& handoff) {
    if (closed || sessionClosed) throw PeerTLSFailure(PeerTLSError::closed);
    // Compared with `sentThrough`, not `next`: bytes that were admitted but not yet sent cannot
    // have been received.
    require(segment.acknowledgement <= sentThrough, PairingError::invalidProof);
    // An equal or lower acknowledgement is old news from a reordered or repeated packet and
    // changes nothing.
    if (segment.acknowledgement > acknowledged) acknowledge(segment.acknowledgement, now, handoff);
    if (segment.type == traversal_segment::acknowledgementType) return;

    std::uint64_t n = segment.data.size();
    require(segment.offset <= std::numeric_limits<std::uint64_t>::max() - n, PairingError::invalidProof);
    std::uint64_t end = segment.offset + n;
    // The first test also guards the subtraction, which would wrap for data wholly below
    // `consumed`. At 1000 consumed, data may end at 4195304 at most.
    require(end <= consumed || end - consumed <= receiveWindow, PairingError::capacity);
    if (end > received) {
        // With 1000 received, a segment at 800 of 500 bytes delivers its last 300. `received`
        // moves afterwards because the subspan is computed from its old value.
        if (unordered.empty() && segment.offset <= received) {
            // In order with no gap waiting, as nearly every packet arrives: its
            // new bytes go to the reader's chunks without a piece of their own.
            deliver(segment.data.subspan(received - segment.offset));
            received = end;
        } else {
            storeNewPieces(segment.offset, segment.data);
            deliverInOrder();
        }
        peakReceive = std::max(peakReceive, static_cast<std::int64_t>((received - consumed) + unorderedBytes));
        // takeReady() advances `consumed`, so the chunk counts as read as soon as it is in the
        // handoff.
        if (reader && !ready.empty()) {
            Bytes chunk = std::move(*takeReady());
            handoff.reader.emplace(std::move(*reader), std::move(chunk));
            reader.reset();
        }
    }
    // A peer that resends bytes below our last acknowledgement lost it: owe a fresh one.
    auto& entry = sender(selected);
    // If 5000 was acknowledged and a segment starts at 3000, the value drops to 3000 and
    // appendNextPacket() sees an acknowledgement owed again.
    entry.acknowledged = std::min(entry.acknowledged, segment.offset);
}

void TraversalByteStreamState::acknowledge(std::uint64_t acknowledgement, Instant now,
                                           TraversalStreamHandoff& handoff) {
    // Runs before admits() below, so the waiting writer is judged by the updated limit.
    flow.acknowledge(acknowledgement, now);
    acknowledged = acknowledgement;
    while (!pending.empty() && pending.front().end() <= acknowledgement) pending.pop_front();
    // Acknowledging 3000 turns a front run [1000, 5000) into [3000, 5000), so `pending` starts at
    // `acknowledged` again.
    if (!pending.empty() && pending.front().offset() < acknowledgement) pending.front().trimTo(acknowledgement);
    if (writer && admits(writer->bytes.size())) {
        appendOutgoing(std::move(writer->bytes));
        handoff.writer = std::move(writer);
        // Moving from an optional leaves it engaged; without the reset offerWrite() would refuse
        // later writes.
        writer.reset();
    }
}

// Stores only the bytes not held yet, so pieces never overlap. With [1500, 2000) held and 1000
// received, a segment [1200, 2500) adds [1200, 1500) and [2000, 2500).
void TraversalByteStreamState::storeNewPieces(std::uint64_t offset, ByteView data) {
    std::uint64_t end = offset + data.size();
    std::uint64_t s = std::max(received, offset);
    std::vector<TraversalStreamSegment> pieces;
    auto takeRange = [&](std::uint64_t from, std::uint64_t to) {
        ByteView range = data.subspan(from - offset, to - from);
        pieces.push_back(TraversalStreamSegment{from, Bytes(range.begin(), range.end())});
        unorderedBytes += range.size();
    };
    for (const auto& piece : unordered) {
        if (s >= end) break;
        if (piece.end() <= s || piece.offset >= end) continue;
        if (s < piece.offset) takeRange(s, piece.offset);
        s = std::max(s, piece.end());
    }
    if (s < end) takeRange(s, end);
    // Added after the loop, since growing `unordered` while iterating over it would invalidate the
    // iteration.
    for (auto& piece : pieces) unordered.push_back(std::move(piece));
    // The gap search above and deliverInOrder() both need the pieces in offset order.
    std::stable_sort(unordered.begin(), unordered.end(),
                     [](const auto& a, const auto& b) { return a.offset < b.offset; });
}

void TraversalByteStreamState::deliverInOrder() {
    std::size_t taken = 0;
    while (taken < unordered.size()) {
        auto& piece = unordered[taken];
        if (piece.offset > received) {
            if (unordered.size() - taken > maximumUnorderedPieces) {
                // The pieces already delivered have given up their bytes and left unorderedBytes,
                // so they must go before the failure leaves this method.
                unordered.erase(unordered.begin(), unordered.begin() + static_cast<std::ptrdiff_t>(taken));
                fail(PairingError::capacity);
            }
            break;
        }
        ++taken;
        unorderedBytes -= piece.bytes.size();
        if (piece.end() <= received) continue;
        auto alreadyDelivered = static_cast<std::ptrdiff_t>(received - piece.offset);
        piece.bytes.erase(piece.bytes.begin(), piece.bytes.begin() + alreadyDelivered);
        // Must come before the move, which may leave the piece empty.
        received += piece.bytes.size();
        deliver(std::move(piece.bytes));
    }
    // One erase for the whole delivered prefix shifts the remaining pieces once rather than once
    // per piece.
    unordered.erase(unordered.begin(), unordered.begin() + static_cast<std::ptrdiff_t>(taken));
}

void TraversalByteStreamState::deliver(Bytes bytes) {
    if (!joinLastReady(bytes)) ready.push_back(std::move(bytes));
}

void TraversalByteStreamState::deliver(ByteView bytes) {
    if (!joinLastReady(bytes)) ready.emplace_back(bytes.begin(), bytes.end());
}

bool TraversalByteStreamState::joinLastReady(ByteView bytes) {
    if (ready.empty() || ready.back().size() + bytes.size() > maximumData) return false;
    append(ready.back(), bytes);
    return true;
}

std::optional<TraversalWakeup> TraversalByteStreamState::takeOverSender(TraversalCarrier carrier,
                                                                        const UUID& generation,
                                                                        TraversalWakeup signal, Instant now) {
    auto& entry = sender(carrier);
    // Taken out before the entry is overwritten, so the caller can still end the old loop's wait.
    std::optional<TraversalWakeup> replaced = std::move(entry.signal);
    entry = TraversalByteStreamSender{acknowledged, 0, now, generation, std::move(signal)};
    return replaced;
}

void TraversalByteStreamState::rewind(TraversalCarrier carrier) {
    auto& entry = sender(carrier);
    entry.cursor = acknowledged;
    // Zero makes whatever was consumed owed again, so the next packet repeats the acknowledgement
    // in case the last one was lost.
    entry.acknowledged = 0;
}

void TraversalByteStreamState::select(TraversalCarrier carrier, bool resetFlow) {
    if (closed) return;
    if (resetFlow) flow = TraversalFlowControl();
    if (carrier == selected) return;
    // The new carrier's cursor may be stale from an earlier turn, and flow measurements of the old
    // path do not apply to it, so both start over.
    selected = carrier;
    flow = TraversalFlowControl();
    rewind(carrier);
}

void TraversalByteStreamState::restart(TraversalCarrier carrier) {
    if (closed) return;
    rewind(carrier);
    // `flow` describes the selected carrier; restarting another one must not discard its
    // measurements.
    if (carrier == selected) flow = TraversalFlowControl();
}

std::optional<TraversalByteStreamState::Instant> TraversalByteStreamState::acknowledgementDeadline(
    TraversalCarrier carrier, const UUID& generation, Instant now) const {
    const auto& entry = sender(carrier);
    if (closed || carrier != selected || entry.generation != generation || entry.acknowledged >= consumed)
        return std::nullopt;
    // On the relay this may already lie in the past, which means the acknowledgement is due at
    // once.
    return carrier == TraversalCarrier::relay ? entry.receiptAt + relayAcknowledgementDelay : now;
}

std::vector<TraversalWakeup> TraversalByteStreamState::signals() const {
    std::vector<TraversalWakeup> channels;
    for (const auto& entry : senders)
        if (entry.signal) channels.push_back(*entry.signal);
    return channels;
}

TraversalBufferMetrics TraversalByteStreamState::metrics() const {
    auto milliseconds = [](std::optional<double> seconds) -> std::optional<double> {
        if (!seconds) return std::nullopt;
        return *seconds * 1000;
    };
    return TraversalBufferMetrics{
        .sendWindowBytes = flow.limit(),
        .outstandingBytes = static_cast<std::int64_t>(next - acknowledged),
        .peakOutstandingBytes = peakOutstanding,
        .peakReceiveBytes = peakReceive,
        .deliveryBytesPerSecond = flow.rate(),
        .minimumReceiptMilliseconds = milliseconds(flow.minimumRTT()),
        .maximumReceiptMilliseconds = milliseconds(flow.maximumRTT()),
    };
}

}  // namespace vantely
