/*
 * Ties the reading, writing and sending coroutines to one locked state object. A reader with
 * nothing to take and a writer that is not yet admitted park in that state, and receive applies a
 * peer's packet and completes whichever of them can go on. Changes that may give a carrier
 * something to send are followed by signalSenders, which wakes the transmit loops; a woken loop
 * builds, seals and sends packets until none is left. Completions and signals are fired after the
 * lock has been released, so the code they wake can take it again.
 */
#include "VantelyAccessClient/Transport/TraversalByteStream.hpp"

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;

/// A loop that finds more than this many bytes waiting lets writes gather
/// for this long before its burst, so that segments leave full.
constexpr std::uint64_t burstThreshold = 4096;
constexpr auto burstGathering = 1ms;
constexpr std::size_t frameHeaderLength = 4;
/// The most a carrier's send is handed: a frame header and a full data packet.
constexpr std::size_t largestFramedPacket = frameHeaderLength + TraversalAuthentication::overhead +
                                            traversal_segment::headerLength + traversal_segment::maximumData;


}  // namespace

std::shared_ptr<TraversalByteStream> TraversalByteStream::create(TraversalAuthentication authentication,
                                                                 Session session) {
    return std::make_shared<TraversalByteStream>(std::move(authentication), std::move(session));
}

TraversalByteStream::TraversalByteStream(TraversalAuthentication authentication, Session session)
    : state_(State(session.clock.now())), authentication_(std::move(authentication)), session_(std::move(session)) {}

// The coroutine behind this is static and takes the shared pointer by value, so its frame keeps
// the stream alive until it ends, even if the caller drops its own reference.
asio::awaitable<Bytes> TraversalByteStream::read() { return readOn(shared_from_this()); }

asio::awaitable<void> TraversalByteStream::write(Bytes bytes) { return writeOn(shared_from_this(), std::move(bytes)); }

asio::awaitable<void> TraversalByteStream::transmit(Carrier carrier, Send send) {
    return transmitOn(shared_from_this(), carrier, std::move(send));
}

asio::awaitable<Bytes> TraversalByteStream::readOn(std::shared_ptr<TraversalByteStream> self) {
    auto token = co_await runtime::currentCancellation();
    // Asked before the lock is taken, so the session's callback does not run while the state is
    // held.
    bool sessionClosed = self->sessionClosed();
    TraversalStreamReader parked{++self->lastWaiterId_, {}};
    bool refused = false;
    auto chunk = self->state_.withLock([&](State& state) -> std::optional<Bytes> {
        if (state.closed || sessionClosed || state.reader) {
            refused = true;
            return std::nullopt;
        }
        auto ready = state.takeReady();
        // Looking for data and parking happen under one lock, so a chunk that arrives in between
        // cannot be missed.
        if (!ready) state.reader = parked;
        return ready;
    });
    if (refused || chunk) {
        // Consuming moved the acknowledgement this end owes.
        self->signalSenders();
        if (refused) throw PeerTLSFailure(PeerTLSError::closed);
        co_return std::move(*chunk);
    }
    try {
        Bytes delivered = co_await parked.resume.wait();
        co_return delivered;
    } catch (...) {
        if (!runtime::endedByCancellation(std::current_exception(), token)) throw;
        if (self->withdrawReader(parked.id)) runtime::throwTaskCancellation();
    }
    // Cancelled after a chunk was already taken for this reader: the chunk is
    // on its way and nobody else can read it, so it is returned, not lost.
    co_await asio::this_coro::throw_if_cancelled(false);
    // This wait ignores the cancellation already recorded. It still ends, because whoever took the
    // reader out of the state completes it: receive with a chunk, or close() with an error.
    Bytes delivered = co_await parked.resume.wait();
    co_await asio::this_coro::throw_if_cancelled(true);
    co_return delivered;
}

asio::awaitable<void> TraversalByteStream::writeOn(std::shared_ptr<TraversalByteStream> self, Bytes bytes) {
    auto token = co_await runtime::currentCancellation();
    bool sessionClosed = self->sessionClosed();
    TraversalStreamWriter parked{++self->lastWaiterId_, std::move(bytes), {}};
    // The completion and the id are copied before `parked` is handed to offerWrite, so the wait
    // below does not depend on what the state does with that object.
    runtime::Completion<> admission = parked.resume;
    auto id = parked.id;
    auto outcome = self->state_.withLock([&](State& state) { return state.offerWrite(parked, sessionClosed); });
    if (outcome != State::WriteOutcome::waiting) {
        self->signalSenders();
        if (outcome == State::WriteOutcome::refused) throw PeerTLSFailure(PeerTLSError::closed);
        co_return;
    }
    try {
        co_await admission.wait();
    } catch (...) {
        // Admitted just before the cancellation: the bytes are in the stream.
        if (!runtime::endedByCancellation(std::current_exception(), token)) throw;
        // Only a writer that is still parked reports the cancellation, since its bytes never
        // entered the stream. Throwing for an admitted write would invite a retry that sends the
        // same bytes twice.
        if (self->withdrawWriter(id)) runtime::throwTaskCancellation();
    }
}

// The id keeps a cancelled read from removing a later reader's entry. False means that this reader
// was already taken out, so its completion is settled elsewhere and the caller must not treat it
// as withdrawn.
bool TraversalByteStream::withdrawReader(std::uint64_t id) {
    return state_.withLock([&](State& state) {
        if (!state.reader || state.reader->id != id) return false;
        state.reader.reset();
        return true;
    });
}

bool TraversalByteStream::withdrawWriter(std::uint64_t id) {
    return state_.withLock([&](State& state) {
        if (!state.writer || state.writer->id != id) return false;
        state.writer.reset();
        return true;
    });
}

void TraversalByteStream::receive(ByteView packet) {
    // Authentication comes first: nothing in the packet is decoded or applied until it has opened.
    auto opened = authentication_.openView(packet, traversal_segment::maximumPacketLength);
    require(opened.has_value(), PairingError::invalidProof);
    DecodedStreamSegment segment = decodeStreamSegment(opened->type, opened->payload);
    bool ended = sessionClosed();
    auto now = session_.clock.now();
    TraversalStreamHandoff handoff;
    // The exception is held back so that a reader or writer which apply had already placed in the
    // handoff is still resumed. Rethrown at once, it would leave them waiting with no entry in the
    // state.
    std::exception_ptr failure;
    try {
        state_.withLock([&](State& state) { state.apply(segment, now, ended, handoff); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (handoff.reader) handoff.reader->first.resume.resume(std::move(handoff.reader->second));
    if (handoff.writer) handoff.writer->resume.resume();
    signalSenders();
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> TraversalByteStream::transmitOn(std::shared_ptr<TraversalByteStream> self, Carrier carrier,
                                                      Send send) {
    TraversalWakeup signal = makeTraversalWakeup();
    // Tells this loop from an earlier or later one on the same carrier, so that a replaced loop
    // cannot act in its successor's place.
    UUID generation = UUID::random();
    auto now = self->session_.clock.now();
    bool closed = false;
    auto replaced = self->state_.withLock([&](State& state) {
        closed = state.closed;
        return state.takeOverSender(carrier, generation, signal, now);
    });
    // A finished signal ends the loop below without an error. The same mechanism stops a loop that
    // was replaced and those running when close() is called.
    if (closed) signal.finish();
    if (replaced) replaced->finish();
    // Primes the loop, so that whatever was pending before it started goes out without waiting for
    // an outside wake-up.
    signal.yield({});

    auto executor = co_await asio::this_coro::executor;
    auto token = co_await runtime::currentCancellation();
    runtime::Task<void> timer;
    State::Instant timerDeadline{};
    Bytes packet;
    std::exception_ptr failure;
    try {
        while (co_await signal.next()) {
            if (token.isCancelled()) runtime::throwTaskCancellation();
            // Counts the bytes past the cursor, or past the acknowledged offset if that is further
            // on. With next 10000, cursor 2000 and acknowledged 5000, the result is 5000; that is
            // above 4096, so the loop sleeps 1 ms before it sends.
            auto waiting = self->state_.withLock([&](const State& state) {
                return state.next - std::max(state.sender(carrier).cursor, state.acknowledged);
            });
            if (waiting > burstThreshold) co_await self->session_.clock.sleep(burstGathering);
            co_await self->sendPending(carrier, generation, send, packet);
            auto deadline = self->state_.withLock([&](const State& state) {
                return state.acknowledgementDeadline(carrier, generation, self->session_.clock.now());
            });
            // Each send moves the deadline on, and re-arming costs the clock's timer queue: a timer still
            // waiting for an earlier deadline stays. Waking early finds nothing due, and arms the real one.
            if (!deadline) continue;
            // The reverse case does re-arm: a deadline earlier than the armed one replaces the
            // timer, which would otherwise wake the loop too late.
            if (timer && !timer.isFinished() && timerDeadline <= *deadline) continue;
            timer.cancel();
            timerDeadline = *deadline;
            timer = runtime::spawn(executor, acknowledgementTimer(self->session_.clock, *deadline, signal));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on a normal end, a failed send and a cancellation alike, so no way out leaves the
    // timer armed or this loop's signal in the state.
    timer.cancel();
    signal.finish();
    self->leave(carrier, generation);
    if (runtime::endedByCancellation(failure, token)) runtime::throwTaskCancellation();
    if (failure) std::rethrow_exception(failure);
}

// The next packet is built only after the previous send has completed, which is what makes one
// shared buffer enough. A failing send leaves through its exception and ends the transmit loop.
asio::awaitable<void> TraversalByteStream::sendPending(Carrier carrier, const UUID& generation, const Send& send,
                                                      Bytes& packet) {
    while (buildPacket(carrier, generation, packet)) co_await send(packet);
}

// The lock covers only the choice and copying of the segment; sealing and framing work on the
// loop's own buffer after it is released.
bool TraversalByteStream::buildPacket(Carrier carrier, const UUID& generation, Bytes& packet) {
    bool ended = sessionClosed();
    auto now = session_.clock.now();
    std::size_t packetStart = carrier == Carrier::relay ? 0 : frameHeaderLength;
    // Room for the largest packet, once per buffer: a carrier may have taken the last one's.
    packet.reserve(largestFramedPacket);
    // Drops the previous packet and leaves zeroed room for both headers, so the segment is
    // appended behind them and nothing has to be moved once the length is known.
    packet.assign(packetStart + TraversalAuthentication::headerLength, 0);
    auto type = state_.withLock(
        [&](State& state) { return state.appendNextPacket(carrier, generation, now, ended, packet); });
    if (!type) return false;
    authentication_.sealInPlace(packet, packetStart, *type);
    if (packetStart == frameHeaderLength) {
        // Taken after sealing, so the length covers the whole sealed packet but not the prefix
        // itself. For 300 bytes the shifts 24, 16, 8 and 0 give the bytes 0, 0, 1 and 44.
        auto length = static_cast<std::uint32_t>(packet.size() - frameHeaderLength);
        for (std::size_t i = 0; i < frameHeaderLength; ++i)
            packet[i] = static_cast<std::uint8_t>(length >> (8 * (frameHeaderLength - 1 - i)));
    }
    return true;
}

// Holds copies of the clock and the signal and no reference to the stream, so a waiting timer does
// not keep the stream alive.
asio::awaitable<void> TraversalByteStream::acknowledgementTimer(runtime::Clock clock, State::Instant deadline,
                                                                TraversalWakeup signal) {
    co_await clock.sleep(deadline - clock.now());
    signal.yield({});
}

// Without the generation check, a replaced loop that leaves late would remove its successor's
// signal, and signalSenders could no longer wake that one.
void TraversalByteStream::leave(Carrier carrier, const UUID& generation) {
    state_.withLock([&](State& state) {
        auto& entry = state.sender(carrier);
        if (entry.generation == generation) entry.signal.reset();
    });
}

void TraversalByteStream::select(Carrier carrier, bool resetFlow) {
    state_.withLock([&](State& state) { state.select(carrier, resetFlow); });
    signalSenders();
}

void TraversalByteStream::restart(Carrier carrier) {
    state_.withLock([&](State& state) { state.restart(carrier); });
    signalSenders();
}

void TraversalByteStream::close() {
    auto now = session_.clock.now();
    // The returned state carries the signals and waiters to be ended, which lets that happen
    // below, outside the lock.
    State old = state_.withLock([&](State& state) { return state.closedState(now); });
    for (auto& signal : old.signals()) signal.finish();
    if (old.reader) old.reader->resume.fail(peerTLSClosed());
    if (old.writer) old.writer->resume.fail(peerTLSClosed());
}

void TraversalByteStream::signalSenders() {
    // The signals are copied out under the lock and yielded to afterwards, so a loop that wakes at
    // once does not run into a lock held here.
    auto channels = state_.withLock([](const State& state) { return state.signals(); });
    for (auto& channel : channels) channel.yield({});
}

TraversalBufferMetrics TraversalByteStream::bufferMetrics() const {
    return state_.withLock([](const State& state) { return state.metrics(); });
}

TraversalByteStream::ByteCounters TraversalByteStream::byteCounters() const {
    return state_.withLock([](const State& state) { return ByteCounters{state.relayBytes, state.directBytes}; });
}

}  // namespace vantely
