/*
 * Passes datagrams in memory between a QUIC engine and its session. Outbound, send() copies them
 * into one batch, claims room under the lock and yields the batch to the stream that nextBatch()
 * reads. Inbound, deliver() packs them into a shared buffer and posts a hand-over to the engine's
 * strand, which swaps the buffer out and feeds the receiver.
 */
#include "VantelyAccessClient/Traversal/TraversalQUICLink.hpp"

#include <boost/asio/post.hpp>
#include <utility>

#include "Platform/Net/QUIC/QUICParameters.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// The engine needs addresses for its one path; these only name it.
asio::ip::udp::endpoint linkEndpoint(std::uint16_t port) { return {asio::ip::address_v6::loopback(), port}; }

}  // namespace

std::shared_ptr<TraversalQUICLink> TraversalQUICLink::make() {
    return std::shared_ptr<TraversalQUICLink>(new TraversalQUICLink());
}

asio::ip::udp::endpoint TraversalQUICLink::localEndpoint() const { return linkEndpoint(1); }

asio::ip::udp::endpoint TraversalQUICLink::peerEndpoint() const { return linkEndpoint(2); }

void TraversalQUICLink::start(asio::any_io_executor strand, std::weak_ptr<net::QUICDatagramReceiver> receiver) {
    state_.withLock([&](State& state) {
        if (state.closed || state.strand) return;
        state.strand = std::move(strand);
        state.receiver = std::move(receiver);
        // deliver() posts nothing while there is no strand, so datagrams that came early get their
        // hand-over here.
        if (!state.inbound.ends.empty()) postHandOver(state);
    });
}

void TraversalQUICLink::send(std::span<const ByteView> datagrams) {
    Batch batch;
    std::size_t length = 0;
    for (ByteView datagram : datagrams) length += datagram.size();
    batch.reserve(datagrams.size(), length);
    const TraversalEndpoint engine{"::1", localEndpoint().port()};
    for (ByteView datagram : datagrams) batch.add(datagram, engine);
    bool taken = state_.withLock([&](State& state) {
        if (state.closed) return false;
        // With 250 waiting and 10 offered, 256 - 250 leaves room for 6: the first 6 stay and 4 are
        // dropped.
        batch.keepFirst(std::min(queueLimit - state.outboundWaiting, batch.size()));
        // Counted before the batch is yielded, so the subtraction in nextBatch() cannot come first
        // and wrap below zero.
        state.outboundWaiting += batch.size();
        return !batch.empty();
    });
    if (taken) outbound_.yield(std::move(batch));
}

void TraversalQUICLink::close() {
    state_.withLock([](State& state) {
        state.closed = true;
        state.inbound = {};
    });
    outbound_.finish();
}

asio::awaitable<std::optional<TraversalQUICLink::Batch>> TraversalQUICLink::nextBatch() {
    auto batches = outbound_;
    std::optional<Batch> batch = co_await batches.next();
    if (batch) state_.withLock([&](State& state) { state.outboundWaiting -= batch->size(); });
    co_return batch;
}

bool TraversalQUICLink::hasOutboundWaiting() const {
    return state_.withLock([](const State& state) { return state.outboundWaiting > 0; });
}

bool TraversalQUICLink::deliver(ByteView datagram) {
    if (datagram.empty() || datagram.size() > net::QUICLimits::datagramSize) return false;
    return state_.withLock([&](State& state) {
        std::size_t limit = state.strand ? queueLimit : unstartedQueueLimit;
        if (state.closed || state.inbound.ends.size() >= limit) return false;
        append(state.inbound.bytes, datagram);
        // Ends are running offsets: datagrams of 100 and 50 bytes give 100 and 150, which
        // handOver() cuts as 0 to 100 and 100 to 150.
        state.inbound.ends.push_back(state.inbound.bytes.size());
        if (state.strand) postHandOver(state);
        return true;
    });
}

std::size_t TraversalQUICLink::waitingForEngine() const {
    return state_.withLock([](const State& state) { return state.inbound.ends.size(); });
}

void TraversalQUICLink::postHandOver(State& state) {
    // One hand-over takes everything gathered before it runs. The caller holds the lock and has
    // checked that the strand is set.
    if (state.handOverPosted) return;
    state.handOverPosted = true;
    asio::post(*state.strand, [self = shared_from_this()] { self->handOver(); });
}

void TraversalQUICLink::handOver() {
    handingOver_.bytes.clear();
    handingOver_.ends.clear();
    auto receiver = state_.withLock([this](State& state) {
        state.handOverPosted = false;
        // The swap returns the cleared buffers for reuse and lets the receiver run outside the
        // lock.
        std::swap(state.inbound, handingOver_);
        return state.receiver.lock();
    });
    if (!receiver) return;
    std::size_t start = 0;
    for (std::size_t end : handingOver_.ends) {
        // A refusal drops the rest of this hand-over and skips datagramsReceived().
        if (!receiver->receiveDatagram(ByteView(handingOver_.bytes).subspan(start, end - start))) return;
        start = end;
    }
    receiver->datagramsReceived();
}

}  // namespace vantely
