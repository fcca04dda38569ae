/*
 * Stands between a client and an upstream stream, with one locked State whose phase decides what
 * each call does. While the phase is opening, the client's sends queue for the opening task to
 * take, and the task's replies queue for the client to receive. becomeTransparent then flushes
 * what the client sent early and lets both directions go straight to the upstream, while end and
 * close finish the link instead. Decisions are made under the lock; upstream calls and wake-ups
 * follow after its release. A woken waiter looks at the state again, since a wake-up says only
 * that something changed.
 */
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsentFrontLink.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace vantely {

namespace {

using runtime::asio::awaitable;

awaitable<void> failConsentFrontWith(GatewayError error) {
    throw GatewayFailure(error);
    // Never reached, but it makes the function a coroutine, so the failure comes out of the
    // caller's await and not out of the call to send.
    co_return;
}

// The bytes are already queued when send returns this, so awaiting it has nothing left to do.
awaitable<void> queuedForConsentOpening() { co_return; }

// The upstream's own operations, awaited in a frame that holds the callable
// (the one of the stream's six it needs), so it outlives the operation
// whatever it captures.
awaitable<std::optional<Bytes>> receiveFromConsentUpstream(GatewayByteStream::Receive receive,
                                                           std::size_t maximumLength) {
    auto receiving = receive(maximumLength);
    co_return co_await std::move(receiving);
}

awaitable<void> sendToConsentUpstream(GatewayByteStream::Send send, Bytes bytes, GatewayWritePermit permit) {
    auto sending = send(std::move(bytes), std::move(permit));
    co_await std::move(sending);
}

// `count` must not exceed the queue's size, or the iterators run past its end; each caller bounds
// it by the size under the same lock.
Bytes takeQueuedConsentBytes(std::deque<std::uint8_t>& queue, std::size_t count) {
    Bytes taken(queue.begin(), queue.begin() + static_cast<long>(count));
    queue.erase(queue.begin(), queue.begin() + static_cast<long>(count));
    return taken;
}

// Callers take the waiter out of the state under the lock and resume it after the release, so
// nothing that resuming sets off runs inside the lock. Taking it out also means one wait is
// resumed by one caller only.
void wakeConsentWaiter(std::optional<runtime::Completion<void>> waiter) {
    if (waiter) waiter->resume();
}

}  // namespace

ScreenSharingConsentFrontLink::ScreenSharingConsentFrontLink(GatewayByteStream upstream) {
    state_.withLock([&](State& state) { state.upstream = std::move(upstream); });
}

awaitable<std::optional<Bytes>> ScreenSharingConsentFrontLink::receive(std::size_t maximumLength) {
    // Straight to the upstream once nothing of the opening is left to read.
    std::optional<GatewayByteStream::Receive> upstream =
        state_.withLock([](State& state) -> std::optional<GatewayByteStream::Receive> {
            if (state.phase == Phase::transparent && state.toClient.empty()) return state.upstream->receive;
            return std::nullopt;
        });
    if (upstream) return receiveFromConsentUpstream(std::move(*upstream), maximumLength);
    // Passed as a parameter, the shared pointer lives in the coroutine's frame and keeps the link
    // alive while a read waits.
    return receiveQueued(shared_from_this(), maximumLength);
}

awaitable<std::optional<Bytes>> ScreenSharingConsentFrontLink::receiveQueued(
    std::shared_ptr<ScreenSharingConsentFrontLink> self, std::size_t maximumLength) {
    struct Wait {
        runtime::Completion<void> woken;
    };
    struct Forward {
        GatewayByteStream::Receive receive;
    };
    struct Finished {
        std::exception_ptr failure;
    };
    using Step = std::variant<Bytes, Wait, Forward, Finished>;
    for (;;) {
        Step step = self->state_.withLock([&](State& state) -> Step {
            if (state.phase == Phase::closed)
                return Finished{std::make_exception_ptr(GatewayFailure(GatewayError::closed))};
            // Queued bytes come before the transparent and ended cases, so the client reads all of
            // the opening's output before any upstream byte, end of stream or failure. With 12
            // bytes queued and a maximum of 8, one call gives 8 and the next gives 4.
            if (!state.toClient.empty())
                return takeQueuedConsentBytes(state.toClient, std::min(maximumLength, state.toClient.size()));
            if (state.phase == Phase::transparent) return Forward{state.upstream->receive};
            // A null failure is an orderly end, which the client sees as nullopt; otherwise the
            // stored exception is thrown.
            if (state.phase == Phase::ended) return Finished{state.failure};
            Wait wait;
            // Registered under the same lock that found nothing to read, so bytes queued
            // afterwards find this waiter. There is one slot: a second receive waiting at the same
            // time would replace the first one's waiter.
            state.clientWaiter = wait.woken;
            return wait;
        });
        if (auto* bytes = std::get_if<Bytes>(&step)) co_return std::move(*bytes);
        if (auto* forward = std::get_if<Forward>(&step)) {
            auto receiving = receiveFromConsentUpstream(std::move(forward->receive), maximumLength);
            co_return co_await std::move(receiving);
        }
        if (auto* finished = std::get_if<Finished>(&step)) {
            if (finished->failure) std::rethrow_exception(finished->failure);
            co_return std::nullopt;
        }
        auto waiting = std::get<Wait>(step).woken.wait();
        co_await std::move(waiting);
    }
}

// An ordinary function, not a coroutine: the bytes are queued during the call, so they keep the
// order of the calls even if the results are awaited later.
awaitable<void> ScreenSharingConsentFrontLink::send(Bytes bytes, GatewayWritePermit permit) {
    struct Direct {
        GatewayByteStream::Send send;
    };
    using Outcome = std::variant<std::monostate, Direct, GatewayError>;
    std::optional<runtime::Completion<void>> opening;
    Outcome outcome = state_.withLock([&](State& state) -> Outcome {
        if (state.phase == Phase::transparent) return Direct{state.upstream->send};
        if (state.phase != Phase::opening) return GatewayError::closed;
        // Filling the queue to exactly the maximum is allowed. One byte more refuses the whole
        // send, with none of it queued.
        if (state.fromClient.size() + bytes.size() > maximumQueuedFromClient) return GatewayError::adapterViolation;
        // The newest permit replaces the earlier one and covers everything still queued when the
        // opening writes upstream.
        state.permit = permit;
        state.fromClient.insert(state.fromClient.end(), bytes.begin(), bytes.end());
        opening = std::exchange(state.openingWaiter, std::nullopt);
        return std::monostate{};
    });
    if (auto* direct = std::get_if<Direct>(&outcome))
        return sendToConsentUpstream(std::move(direct->send), std::move(bytes), std::move(permit));
    if (auto* error = std::get_if<GatewayError>(&outcome)) {
        // A client that floods the opening is cut off.
        if (*error == GatewayError::adapterViolation) close();
        return failConsentFrontWith(*error);
    }
    wakeConsentWaiter(std::move(opening));
    return queuedForConsentOpening();
}

// Swaps the whole state for a fresh closed one, so a repeated or reentrant call finds the closed
// phase and does nothing. The old state is taken apart outside the lock, and its waiters are woken
// last, when they can only find the link closed.
void ScreenSharingConsentFrontLink::close() {
    std::optional<State> previous = state_.withLock([](State& state) -> std::optional<State> {
        if (state.phase == Phase::closed) return std::nullopt;
        State closed;
        closed.phase = Phase::closed;
        closed.started = true;
        return std::exchange(state, std::move(closed));
    });
    if (!previous) return;
    if (previous->upstream) previous->upstream->close();
    previous->opening.cancel();
    wakeConsentWaiter(std::move(previous->clientWaiter));
    wakeConsentWaiter(std::move(previous->openingWaiter));
}

void ScreenSharingConsentFrontLink::setAuthorizationDeadline(runtime::ContinuousInstant deadline) {
    std::optional<GatewayByteStream> upstream = state_.withLock([&](State& state) {
        // Remembered as well as passed on, because the upstream may be absent now or replaced
        // later; adoptUpstream applies it to the new one.
        state.deadline = deadline;
        return state.upstream;
    });
    if (upstream && upstream->setAuthorizationDeadline) upstream->setAuthorizationDeadline(deadline);
}

std::optional<GatewayTransportBufferSnapshot> ScreenSharingConsentFrontLink::transportSnapshot() const {
    std::optional<GatewayByteStream> upstream = state_.withLock([](const State& state) { return state.upstream; });
    if (!upstream || !upstream->transportSnapshot) return std::nullopt;
    return upstream->transportSnapshot();
}

// Test and set share one lock, so of several start calls only one gets true, and none does after a
// close.
bool ScreenSharingConsentFrontLink::claimStart() {
    return state_.withLock([](State& state) {
        if (state.started || state.phase == Phase::closed) return false;
        state.started = true;
        return true;
    });
}

void ScreenSharingConsentFrontLink::holdOpening(runtime::Task<void> opening) {
    const bool closed = state_.withLock([&](State& state) {
        if (state.phase == Phase::closed) return true;
        state.opening = opening;
        return false;
    });
    // The link can close between the spawning of the task and this call. close() then found no
    // task to cancel, so it is cancelled here.
    if (closed) opening.cancel();
}

void ScreenSharingConsentFrontLink::toClient(ByteView bytes) {
    std::optional<runtime::Completion<void>> client = state_.withLock([&](State& state) {
        if (state.phase == Phase::closed) return std::optional<runtime::Completion<void>>();
        state.toClient.insert(state.toClient.end(), bytes.begin(), bytes.end());
        return std::exchange(state.clientWaiter, std::nullopt);
    });
    wakeConsentWaiter(std::move(client));
}

// Gives exactly `count` bytes and leaves the rest queued. Asked for 16 when the client sends 10
// and then 6, it wakes at 10, finds too few, waits again and takes all 16 on the second wake-up.
// Outside the opening phase it throws closed.
awaitable<Bytes> ScreenSharingConsentFrontLink::fromClient(std::size_t count) {
    for (;;) {
        runtime::Completion<void> woken;
        std::optional<Bytes> taken = state_.withLock([&](State& state) -> std::optional<Bytes> {
            if (state.phase != Phase::opening) throw GatewayFailure(GatewayError::closed);
            if (state.fromClient.size() >= count) return takeQueuedConsentBytes(state.fromClient, count);
            state.openingWaiter = woken;
            return std::nullopt;
        });
        if (taken) co_return std::move(*taken);
        auto waiting = woken.wait();
        co_await std::move(waiting);
    }
}

GatewayWritePermit ScreenSharingConsentFrontLink::latestPermit() const {
    std::optional<GatewayWritePermit> permit = state_.withLock([](const State& state) { return state.permit; });
    // The opening writes upstream only to answer a client's send.
    if (!permit) throw GatewayFailure(GatewayError::closed);
    return *permit;
}

void ScreenSharingConsentFrontLink::dropUpstream() {
    // The phase stays opening, so client bytes go on queueing until adoptUpstream supplies another
    // stream. Until then becomeTransparent would throw.
    std::optional<GatewayByteStream> upstream =
        state_.withLock([](State& state) { return std::exchange(state.upstream, std::nullopt); });
    if (upstream) upstream->close();
}

// Takes charge of `upstream` even on failure: when the opening is over, the stream is closed here
// before the throw. A stream still in place is overwritten without being closed, so dropUpstream
// belongs before this call.
void ScreenSharingConsentFrontLink::adoptUpstream(GatewayByteStream upstream) {
    std::optional<runtime::ContinuousInstant> deadline;
    const bool adopted = state_.withLock([&](State& state) {
        if (state.phase != Phase::opening) return false;
        state.upstream = upstream;
        // Read under the lock that installs the stream, so a deadline set at the same moment
        // either is seen here or finds the new upstream itself.
        deadline = state.deadline;
        return true;
    });
    if (!adopted) {
        upstream.close();
        throw GatewayFailure(GatewayError::closed);
    }
    if (deadline && upstream.setAuthorizationDeadline) upstream.setAuthorizationDeadline(*deadline);
}

// The phase changes only when the queue is found empty under the lock, so no direct send can
// overtake queued bytes. If 20 bytes are queued and 5 more arrive while they are being sent, the
// second turn forwards the 5 and the third switches over.
awaitable<void> ScreenSharingConsentFrontLink::becomeTransparent() {
    struct Leftover {
        Bytes bytes;
        GatewayByteStream upstream;
        GatewayWritePermit permit;
    };
    for (;;) {
        std::optional<runtime::Completion<void>> client;
        std::optional<Leftover> leftover = state_.withLock([&](State& state) -> std::optional<Leftover> {
            if (state.phase != Phase::opening || !state.upstream) throw GatewayFailure(GatewayError::closed);
            if (state.fromClient.empty()) {
                state.phase = Phase::transparent;
                // A client already waiting in receiveQueued must be woken here, or it would never
                // turn to the upstream for its bytes.
                client = std::exchange(state.clientWaiter, std::nullopt);
                return std::nullopt;
            }
            // Bytes were queued only with a permit.
            return Leftover{takeQueuedConsentBytes(state.fromClient, state.fromClient.size()), *state.upstream,
                            *state.permit};
        });
        if (!leftover) {
            wakeConsentWaiter(std::move(client));
            co_return;
        }
        auto forwarding = leftover->upstream.sendChunk(std::move(leftover->bytes), std::move(leftover->permit));
        co_await std::move(forwarding);
    }
}

void ScreenSharingConsentFrontLink::end(std::exception_ptr failure) {
    std::optional<runtime::Completion<void>> client;
    std::optional<GatewayByteStream> upstream = state_.withLock([&](State& state) -> std::optional<GatewayByteStream> {
        // The first ending stands: a later call changes neither the phase nor the stored failure.
        if (state.phase == Phase::closed || state.phase == Phase::ended) return std::nullopt;
        state.phase = Phase::ended;
        state.failure = std::move(failure);
        // Only the client's unread input is dropped. toClient stays, so a final message queued
        // before the end still reaches the client.
        state.fromClient.clear();
        client = std::exchange(state.clientWaiter, std::nullopt);
        return std::exchange(state.upstream, std::nullopt);
    });
    if (upstream) upstream->close();
    wakeConsentWaiter(std::move(client));
}

}  // namespace vantely
