/*
 * Passes peers from pushing threads to one awaiting coroutine through state guarded by a lock. A
 * push either resumes the registered waiter directly or appends to the queue; a taker removes the
 * oldest peer or registers a waiter and suspends. Waiters are resumed and streams closed only
 * after the lock is released. Cancellation of the taker ends in the same close as an explicit one,
 * which swaps the whole state out and then deals with what it held.
 */
#include "VantelyAccessClient/LocalNetwork/GatewayPeerInbox.hpp"

#include <exception>
#include <utility>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

std::shared_ptr<GatewayPeerInbox> GatewayPeerInbox::create() {
    return std::shared_ptr<GatewayPeerInbox>(new GatewayPeerInbox());
}

bool GatewayPeerInbox::push(IncomingGatewayPeer peer) {
    std::optional<Waiter> waiter;
    bool accepted = state_.withLock([&](State& state) {
        if (state.closed || state.peers.size() >= capacity) return false;
        // Taking the waiter out under the lock gives it to one push only; a second peer that
        // arrives before the taker has woken is queued.
        waiter = std::exchange(state.waiter, std::nullopt);
        if (!waiter) state.peers.push_back(std::move(peer));
        return true;
    });
    if (waiter) waiter->resume(std::move(peer));
    return accepted;
}

runtime::asio::awaitable<std::optional<IncomingGatewayPeer>> GatewayPeerInbox::next() {
    return take(shared_from_this());
}

runtime::asio::awaitable<std::optional<IncomingGatewayPeer>> GatewayPeerInbox::take(
    std::shared_ptr<GatewayPeerInbox> inbox) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    // Registered before the state is inspected, so a cancellation that comes while the taker is
    // suspended closes the inbox and thereby resumes the waiter with nothing.
    auto registration = token.onCancel([inbox] { inbox->close(); });

    enum class Turn { closed, busy, wait, take };
    Waiter waiter;
    std::optional<IncomingGatewayPeer> oldest;
    Turn turn = inbox->state_.withLock([&](State& state) {
        if (state.closed) return Turn::closed;
        if (state.waiter) return Turn::busy;
        if (state.peers.empty()) {
            state.waiter = waiter;
            return Turn::wait;
        }
        oldest = std::move(state.peers.front());
        state.peers.pop_front();
        return Turn::take;
    });
    if (turn == Turn::busy) throw PeerTLSFailure(PeerTLSError::capacity);
    if (turn != Turn::wait) co_return oldest;

    std::optional<IncomingGatewayPeer> handed;
    std::exception_ptr failure;
    try {
        auto waiting = waiter.wait();
        handed = co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    // A task that stops waiting takes the inbox down with it, and a peer
    // handed over just as it was cancelled is dropped, not lost open.
    if (failure || token.isCancelled()) {
        inbox->close();
        if (handed) handed->stream.close();
        if (failure) std::rethrow_exception(failure);
        runtime::throwTaskCancellation();
    }
    co_return handed;
}

void GatewayPeerInbox::close() {
    std::optional<State> previous = state_.close(State{true, {}, std::nullopt});
    if (!previous) return;
    if (previous->waiter) previous->waiter->resume(std::nullopt);
    for (auto& peer : previous->peers) peer.stream.close();
}

}  // namespace vantely
