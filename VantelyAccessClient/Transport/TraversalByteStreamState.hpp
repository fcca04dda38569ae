#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessClient/Transport/TraversalBufferFlowControl.hpp"
#include "VantelyAccessClient/Transport/TraversalBufferMetrics.hpp"
#include "VantelyAccessClient/Transport/TraversalStreamSegment.hpp"

// The protocol engine of the reliable byte stream: the state each end keeps,
// how the next packet for a carrier is built and how a received segment or
// acknowledgement changes the state. Pure bookkeeping under the stream's
// lock: nothing here waits, performs I/O or resumes anybody; waiting callers
// are only stored or handed out.

namespace vantely {

/// A transmit loop's wake-up channel: keeps at most the newest pending
/// wake-up, posting never blocks, finishing it ends the loop's wait.
using TraversalWakeup = runtime::AsyncStream<std::monostate>;

TraversalWakeup makeTraversalWakeup();

/// A carrier's send position and the transmit loop that owns it.
struct TraversalByteStreamSender {
    /// Where this carrier continues; it sends from max(cursor, acknowledged).
    std::uint64_t cursor = 0;
    /// The acknowledgement this carrier sent last.
    std::uint64_t acknowledged = 0;
    /// When this carrier last built a packet, or when the entry was made.
    runtime::ContinuousInstant receiptAt;
    UUID generation;
    std::optional<TraversalWakeup> signal;
};

/// A reader waiting for data.
struct TraversalStreamReader {
    std::uint64_t id = 0;
    runtime::Completion<Bytes> resume;
};

/// A writer waiting for its bytes to be admitted.
struct TraversalStreamWriter {
    std::uint64_t id = 0;
    Bytes bytes;
    runtime::Completion<> resume;
};

/// Who a received packet lets go: the stream resumes them after unlocking.
struct TraversalStreamHandoff {
    std::optional<std::pair<TraversalStreamReader, Bytes>> reader;
    std::optional<TraversalStreamWriter> writer;
};

/// A run of admitted bytes in the outgoing buffer, from stream offset
/// `offset()` on. An acknowledgement inside the run trims it by moving where
/// it starts, never its bytes, so that a large write acknowledged piece by
/// piece is not copied over and over.
class TraversalOutgoingEntry {
public:
    TraversalOutgoingEntry(std::uint64_t offset, Bytes bytes) : offset_(offset), storage_(std::move(bytes)) {}

    std::uint64_t offset() const { return offset_; }
    std::size_t size() const { return storage_.size() - start_; }
    std::uint64_t end() const { return offset_ + size(); }
    ByteView bytes() const { return ByteView(storage_).subspan(start_); }

    void append(ByteView more) { vantely::append(storage_, more); }
    /// Drops the bytes before stream offset `offset`, which lies within the run.
    void trimTo(std::uint64_t offset) {
        start_ += static_cast<std::size_t>(offset - offset_);
        offset_ = offset;
    }

private:
    std::uint64_t offset_;
    Bytes storage_;
    std::size_t start_ = 0;
};

/// A packet a carrier is to send, before sealing.
struct TraversalOutgoingPacket {
    std::uint8_t type = 0;
    Bytes payload;
};

struct TraversalByteStreamState {
    using Instant = runtime::ContinuousInstant;

    static constexpr std::size_t maximumPendingEntries = 1024;
    /// Outgoing writes are coalesced into entries of at most this many bytes.
    static constexpr std::size_t coalescedEntryBytes = 16384;
    /// The most received bytes accepted beyond the consumed offset.
    static constexpr std::uint64_t receiveWindow = 4194304;
    /// The most out-of-order pieces that may wait behind a gap.
    static constexpr std::size_t maximumUnorderedPieces = 128;
    /// On the relay a bare acknowledgement waits this long after the last
    /// packet, unless this many consumed bytes are unacknowledged.
    static constexpr auto relayAcknowledgementDelay = std::chrono::milliseconds(20);
    static constexpr std::uint64_t relayAcknowledgementBytes = 128000;

    explicit TraversalByteStreamState(Instant now);

    bool closed = false;
    TraversalCarrier selected = TraversalCarrier::relay;
    std::array<TraversalByteStreamSender, 3> senders;
    std::uint64_t relayBytes = 0;
    std::uint64_t directBytes = 0;
    std::uint64_t next = 0;
    std::uint64_t acknowledged = 0;
    std::uint64_t sentThrough = 0;
    TraversalFlowControl flow;
    std::int64_t peakOutstanding = 0;
    std::int64_t peakReceive = 0;
    std::deque<TraversalOutgoingEntry> pending;
    std::uint64_t received = 0;
    std::uint64_t consumed = 0;
    std::deque<Bytes> ready;
    std::vector<TraversalStreamSegment> unordered;
    std::optional<TraversalStreamReader> reader;
    std::optional<TraversalStreamWriter> writer;
    /// Bytes held in `unordered`, kept for the receive peak.
    std::uint64_t unorderedBytes = 0;

    TraversalByteStreamSender& sender(TraversalCarrier carrier) { return senders[static_cast<std::size_t>(carrier)]; }
    const TraversalByteStreamSender& sender(TraversalCarrier carrier) const {
        return senders[static_cast<std::size_t>(carrier)];
    }

    /// Returns this state and leaves an empty, closed one in its place.
    TraversalByteStreamState closedState(Instant now);

    /// Whether n more written bytes fit the window and the outgoing buffer.
    bool admits(std::size_t n) const;
    void appendOutgoing(Bytes bytes);

    enum class WriteOutcome { refused, admitted, waiting };
    /// A write of `offered.bytes`: refused when the stream is closed, the
    /// session has ended, another writer waits or the write offset would pass
    /// the largest 64-bit value; appended when it is admitted; otherwise
    /// `offered` becomes the waiting writer.
    WriteOutcome offerWrite(TraversalStreamWriter& offered, bool sessionClosed);
    /// Removes the first ready chunk and advances the consumed offset.
    std::optional<Bytes> takeReady();

    /// The next packet carrier `carrier`'s loop `generation` is to send, if
    /// any: appends its payload to `out` (which may already hold the packet's
    /// header, so the packet is built where it is sealed) and returns its
    /// type. Leaves `out` as it was when there is none.
    std::optional<std::uint8_t> appendNextPacket(TraversalCarrier carrier, const UUID& generation, Instant now,
                                                 bool sessionClosed, Bytes& out);
    /// The same, as a packet of its own.
    std::optional<TraversalOutgoingPacket> nextPacket(TraversalCarrier carrier, const UUID& generation, Instant now,
                                                      bool sessionClosed);
    /// Applies a decoded packet. Fails with PeerTLSError::closed,
    /// PairingError::invalidProof or PairingError::capacity; what it changed
    /// and handed out before failing stays changed and handed out.
    void apply(const DecodedStreamSegment& segment, Instant now, bool sessionClosed, TraversalStreamHandoff& handoff);

    /// Gives the carrier to a new transmit loop, which resends from the
    /// acknowledged offset; returns the replaced loop's channel.
    std::optional<TraversalWakeup> takeOverSender(TraversalCarrier carrier, const UUID& generation,
                                                  TraversalWakeup signal, Instant now);
    void select(TraversalCarrier carrier, bool resetFlow);
    /// Rewinds the carrier to the acknowledged offset.
    void restart(TraversalCarrier carrier);
    /// When loop `generation` of `carrier` must wake again to send an
    /// acknowledgement it held back; nothing when none is owed.
    std::optional<Instant> acknowledgementDeadline(TraversalCarrier carrier, const UUID& generation,
                                                   Instant now) const;
    /// The wake-up channels of the running loops.
    std::vector<TraversalWakeup> signals() const;
    TraversalBufferMetrics metrics() const;

private:
    void rewind(TraversalCarrier carrier);
    void acknowledge(std::uint64_t acknowledgement, Instant now, TraversalStreamHandoff& handoff);
    void storeNewPieces(std::uint64_t offset, ByteView data);
    void deliverInOrder();
    void deliver(Bytes bytes);
    void deliver(ByteView bytes);
    /// Appends to the last ready chunk when it stays within maximumData.
    bool joinLastReady(ByteView bytes);
};

}  // namespace vantely
