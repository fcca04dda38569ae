/*
 * Runs a session's packets over one TLS connection as five activities that race each other: a
 * batch writer, the byte stream's transmitter, a receiver, a reader and a prober. Outgoing frames
 * from the transmitter, the prober and the reader's probe answers all meet in the one writer.
 * Incoming chunks pass from receiver to reader, which hands stream packets to the byte stream and
 * handles probes and answers itself. When the first activity ends, the carrier closes health
 * state, writer and connection together.
 */
#include "VantelyAccessClient/Traversal/TraversalTCPCarrier.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Transport/GatewayWritePermit.hpp"
#include "VantelyAccessClient/Traversal/TraversalCarrierFrame.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyAccessProtocol/StreamCancellation.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"

namespace vantely {

std::shared_ptr<TraversalTCPCarrier> TraversalTCPCarrier::create(std::shared_ptr<PeerTLSConnection> connection,
                                                                 std::uint64_t epoch,
                                                                 TraversalAuthentication authentication,
                                                                 runtime::Clock clock) {
    // The constructor is private, so std::make_shared could not reach it. Shared ownership is
    // required because the run takes shared_from_this().
    return std::shared_ptr<TraversalTCPCarrier>(
        new TraversalTCPCarrier(std::move(connection), epoch, std::move(authentication), std::move(clock)));
}

TraversalTCPCarrier::TraversalTCPCarrier(std::shared_ptr<PeerTLSConnection> connection, std::uint64_t epoch,
                                         TraversalAuthentication authentication, runtime::Clock clock)
    : connection_(std::move(connection)),
      epoch_(epoch),
      authentication_(std::move(authentication)),
      clock_(std::move(clock)),
      health_(TraversalCarrierHealth(clock_.now())) {}

TraversalTCPCarrier::~TraversalTCPCarrier() { close(); }

runtime::asio::awaitable<void> TraversalTCPCarrier::run(std::shared_ptr<TraversalByteStream> stream,
                                                        RoundTripObserver onRoundTrip) {
    // Keeps the carrier alive through the whole run, since the activities use its members.
    auto self = shared_from_this();
    // The stream keeps each packet until its send completes, and the writer copies it into its batch.
    auto send = [self](ByteView framed) { return self->write(framed); };
    // Batches go to the connection whole: they are far above a gateway chunk, and the TLS layer cuts
    // them into records itself.
    auto writeBatch = [connection = connection_](Bytes batch) {
        return connection->write(std::move(batch), GatewayWritePermit::unrestricted());
    };
    // An awaitable does nothing until it is awaited, so these only line up here and all start in
    // the race below.
    std::vector<runtime::asio::awaitable<void>> activities;
    activities.push_back(writer_.run(std::move(writeBatch)));
    activities.push_back(stream->transmit(TraversalByteStream::Carrier::tcp, std::move(send)));
    // The connection decrypts the next chunks while the reader opens the packets of the last.
    Chunks chunks;
    Credits credits;
    // Two credits are there from the start, so the receiver can fetch two chunks before the reader
    // has taken one. At 262144 bytes each, at most 524288 bytes wait unread.
    for (std::size_t credit = 0; credit < chunksAhead; ++credit) credits.yield({});
    activities.push_back(receiveChunks(chunks, credits));
    activities.push_back(readLoop(stream, std::move(onRoundTrip), chunks, credits));
    activities.push_back(probeLoop());
    try {
        auto racing = runtime::race(std::move(activities));
        co_await std::move(racing);
    } catch (...) {
        // Closing before the error goes on means that whoever catches it finds the connection
        // already closed and waiting writes failed.
        close();
        throw;
    }
    close();
}

// Cancellation is checked on both sides of the wait: before it, so that a cancelled task queues
// nothing, and after it, so that a cancellation during the wait is reported as such, even if the
// frame was already taken.
runtime::asio::awaitable<void> TraversalTCPCarrier::write(ByteView frame) {
    auto token = co_await runtime::currentCancellation();
    if (token.isCancelled()) runtime::throwTaskCancellation();
    TraversalCarrierWriter::Done done;
    writer_.enqueue(frame, done);
    auto waiting = done.wait();
    co_await std::move(waiting);
    if (token.isCancelled()) runtime::throwTaskCancellation();
}

runtime::asio::awaitable<void> TraversalTCPCarrier::send(std::uint8_t type, ByteView payload) {
    // The write only views the frame, so this local must own the bytes until the wait is over.
    Bytes frame = TraversalCarrierFrame::framed(authentication_.seal(type, payload));
    auto writing = write(frame);
    co_await std::move(writing);
}

void TraversalTCPCarrier::close() {
    // The health state is shared between the reader, the prober and callers on other threads, so
    // it is touched only under its lock.
    health_.withLock([](TraversalCarrierHealth& health) { health.close(); });
    writer_.close();
    connection_->close();
}

bool TraversalTCPCarrier::healthClosed() const {
    return health_.withLock([](const TraversalCarrierHealth& health) { return health.closed; });
}

// Spends one credit per receive and so stops reading from the connection while the reader lags,
// which lets the backlog stay with the sender instead of growing in memory. A finished credit
// stream ends it normally; the end of the connection is a failure.
runtime::asio::awaitable<void> TraversalTCPCarrier::receiveChunks(Chunks chunks, Credits credits) {
    // A receive cut short by the cancellation closes the connection and ends as cancelled.
    auto installing = StreamCancellationGuard::install([connection = connection_] { connection->close(); });
    StreamCancellationGuard guard = co_await std::move(installing);
    for (;;) {
        auto waiting = credits.next();
        std::optional<std::monostate> credit = co_await std::move(waiting);
        if (!credit) co_return;
        auto reading = guard.await(connection_->read(receiveChunkLength));
        std::optional<Bytes> chunk = co_await std::move(reading);
        // Checked before the empty chunk, so a connection closed by the cancellation counts as
        // cancelled and not as closed by the peer.
        guard.throwIfCancelled();
        if (!chunk) throw GatewayFailure(GatewayError::closed);
        chunks.yield(std::move(*chunk));
    }
}

runtime::asio::awaitable<void> TraversalTCPCarrier::readLoop(std::shared_ptr<TraversalByteStream> stream,
                                                             RoundTripObserver onRoundTrip, Chunks chunks,
                                                             Credits credits) {
    // Lives across the loop because a packet may begin in one chunk and end in a later one.
    TraversalFrameSplitter frames = TraversalCarrierFrame::splitter();
    // Probes and answers of one chunk, handled once its stream packets went on.
    std::vector<TraversalCarrierInbound> controls;
    auto token = co_await runtime::currentCancellation();
    while (!token.isCancelled()) {
        auto waiting = chunks.next();
        std::optional<Bytes> chunk = co_await std::move(waiting);
        if (!chunk) co_return;
        // Given back before the chunk is processed, so the next receive can overlap with opening
        // these packets.
        credits.yield({});
        bool closed = false;
        frames.append(*chunk, [&](ByteView packet) {
            // Asked again for each packet, so a close in the middle of a chunk keeps the remaining
            // packets from the stream. Once set, the flag stays set and the lock is not taken
            // again.
            closed = closed || healthClosed();
            if (closed) return;
            TraversalCarrierInbound inbound = TraversalCarrierInbound::classify(authentication_, packet);
            if (inbound.kind == TraversalCarrierInbound::Kind::streamPacket) {
                stream->receive(packet);
            } else {
                // This callback is not a coroutine and cannot await a write, so probes and answers
                // are put aside until the whole chunk is split.
                controls.push_back(std::move(inbound));
            }
        });
        // Named: g++ 12 mishandles a temporary that lives across an await.
        std::vector<TraversalCarrierInbound> handling = std::exchange(controls, {});
        for (TraversalCarrierInbound& inbound : handling) {
            auto handled = handleControl(std::move(inbound), onRoundTrip);
            co_await std::move(handled);
        }
        if (closed) co_return;
    }
}

// The reader sends only non-stream packets here, so whatever is not a probe is taken as an answer.
// A probe's token goes back unchanged, which lets the prober match it. Because the reader awaits
// this, the next chunk waits until the answer is handed to the writer.
runtime::asio::awaitable<void> TraversalTCPCarrier::handleControl(TraversalCarrierInbound inbound,
                                                                  const RoundTripObserver& onRoundTrip) {
    if (inbound.kind == TraversalCarrierInbound::Kind::probe) {
        auto answering = send(TraversalCarrierInbound::answerType, inbound.token);
        co_await std::move(answering);
        co_return;
    }
    auto now = clock_.now();
    auto roundTrip =
        health_.withLock([&](TraversalCarrierHealth& health) { return health.recordAnswer(inbound.token, now); });
    // An answer that yields no measurement is dropped without telling the observer.
    if (roundTrip) {
        auto reporting = onRoundTrip(roundTrip->smoothed, roundTrip->samples);
        co_await std::move(reporting);
    }
}

// The pause begins after the probe's write has finished, so a slow write lengthens the gap: a
// half-second pause after a 0.1 second write puts probes 0.6 seconds apart. When the health state
// offers no probe, the loop just sleeps and asks again.
runtime::asio::awaitable<void> TraversalTCPCarrier::probeLoop() {
    auto token = co_await runtime::currentCancellation();
    while (!token.isCancelled()) {
        auto now = clock_.now();
        auto probe = health_.withLock([&](TraversalCarrierHealth& health) { return health.nextProbe(now); });
        if (probe) {
            auto probing = send(TraversalCarrierInbound::probeType, *probe);
            co_await std::move(probing);
        }
        auto sleeping = clock_.sleep(TraversalTimings::carrierProbeInterval);
        co_await std::move(sleeping);
    }
}

}  // namespace vantely
