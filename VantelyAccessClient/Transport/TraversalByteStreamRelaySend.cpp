/*
 * Passes packets one at a time from a writing coroutine to the pump. A packet and its waiter enter
 * together through enqueue, beginSending hands out a copy, and finishSending empties the slot and
 * resumes the writer. Until then rearm can offer the same packet again.
 */
#include "VantelyAccessClient/Transport/TraversalByteStreamRelaySend.hpp"

#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

TraversalRelaySend::TraversalRelaySend(std::function<void()> wake) : wake_(std::move(wake)) {}

void TraversalRelaySend::enqueue(Bytes bytes, runtime::Completion<> waiter) {
    bool accepted = state_.withLock([&](State& state) {
        // The waiter marks the slot as taken, since it is set and cleared together with the bytes.
        if (state.closed || state.waiter) return false;
        state.bytes = std::move(bytes);
        state.waiter = waiter;
        return true;
    });
    if (!accepted) {
        waiter.fail(peerTLSClosed());
        return;
    }
    wake_();
}

runtime::asio::awaitable<void> TraversalRelaySend::write(ByteView bytes) {
    runtime::Completion<> passed;
    enqueue(Bytes(bytes.begin(), bytes.end()), passed);
    co_await passed.wait();
}

void TraversalRelaySend::close() {
    auto waiter = state_.withLock([](State& state) {
        state.closed = true;
        state.bytes.reset();
        state.sending = false;
        // Whoever takes the waiter out under the lock completes it, so close() and finishSending()
        // cannot both do so.
        return std::exchange(state.waiter, std::nullopt);
    });
    if (waiter) waiter->fail(peerTLSClosed());
}

std::optional<Bytes> TraversalRelaySend::beginSending() {
    return state_.withLock([](State& state) -> std::optional<Bytes> {
        if (state.closed || state.sending || !state.bytes) return std::nullopt;
        state.sending = true;
        return *state.bytes;  // kept until sent, so a re-attached relay can resend it
    });
}

void TraversalRelaySend::finishSending() {
    auto waiter = state_.withLock([](State& state) {
        state.bytes.reset();
        state.sending = false;
        return std::exchange(state.waiter, std::nullopt);
    });
    if (waiter) waiter->resume();
}

void TraversalRelaySend::rearm() {
    bool open = state_.withLock([](State& state) {
        if (state.closed) return false;
        state.sending = false;
        return true;
    });
    // The pump is woken even if the slot is empty; beginSending then returns nothing.
    if (open) wake_();
}

bool TraversalRelaySend::hasPendingBytes() const {
    return state_.withLock([](const State& state) { return state.hasPendingBytes(); });
}

}  // namespace vantely
