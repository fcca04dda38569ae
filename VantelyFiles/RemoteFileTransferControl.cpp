/*
 * Keeps one transfer's status on an actor and lets callers pause it, resume it, wait for it and
 * end it. A change of pause state is announced first, carried out by performTransition() in a task
 * of its own, and settled by setPausedOnActor(), which publishes the new state or rolls back to
 * the old one. Suspended callers of waitUntilRunning() sit in a map until a resumption, a failed
 * pause, a cancellation or finish() takes them out. start() has to come before any pause, wait or
 * transport, and finish() is final.
 */
#include "VantelyFiles/RemoteFileTransferControl.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely {

namespace asio = runtime::asio;
using Status = RemoteFileTransferStatus;

namespace {

/// What a failed transition reports: the transfer's own failure, the
/// runtime's cancellation as `cancelled`, any other error of the gate or the
/// transport as `connectionFailed`.
RemoteFileTransferFailure transferControlFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RemoteFileTransferFailure& failure) {
        return failure;
    } catch (...) {
        return RemoteFileTransferFailure(runtime::isTaskCancellation(error) ? RemoteFileTransferError::cancelled
                                                                            : RemoteFileTransferError::connectionFailed);
    }
}

/// Waits until the waiter is resumed. The caller's cancellation interrupts
/// only the wait in progress: the waiter's cancellation handler resumes it
/// with `cancelled` on the actor, unless a resumption got there first.
asio::awaitable<void> transferWaiterResumption(runtime::Completion<void> resumed) {
    // Waiters are failed with RemoteFileTransferFailure, not TaskCancelled, so such a failure
    // leaves the loop; only an interrupted wait goes round again.
    for (;;) {
        try {
            auto waiting = resumed.wait();
            co_await std::move(waiting);
            co_return;
        } catch (const runtime::TaskCancelled&) {
            // The resumption is still to come.
        }
    }
}

}  // namespace

std::shared_ptr<RemoteFileTransferControl> RemoteFileTransferControl::make(const asio::any_io_executor& executor) {
    return std::shared_ptr<RemoteFileTransferControl>(new RemoteFileTransferControl(executor));
}

RemoteFileTransferControl::RemoteFileTransferControl(const asio::any_io_executor& executor) : actor_(executor) {}

asio::awaitable<Status> RemoteFileTransferControl::status() {
    return actor_.run([self = shared_from_this()]() -> asio::awaitable<Status> { co_return self->status_; });
}

asio::awaitable<RemoteFileTransferControl::StatusStream> RemoteFileTransferControl::statusUpdates() {
    return actor_.run([self = shared_from_this()]() -> asio::awaitable<StatusStream> {
        StatusStream::Continuation continuation(runtime::BufferingPolicy::bufferingNewest(1));
        // The current status is handed over and the observer stored without an await between them,
        // so no status published on the actor can fall into a gap.
        continuation.yield(self->status_);
        // finish() ends the observers it finds in the map and runs its body once, so a
        // continuation stored after it would never be ended.
        if (self->status_ == Status::finished) {
            continuation.finish();
            co_return StatusStream(std::move(continuation), nullptr);
        }
        const UUID key = UUID::random();
        self->observers_.emplace(key, continuation);
        // The consumer may drop its stream on any thread, also after the
        // control is gone: the removal comes back to the actor weakly.
        auto onTermination = [weak = self->weak_from_this(), executor = self->actor_.executor(), key] {
            runtime::spawn(executor, [weak, key]() -> asio::awaitable<void> {
                if (const auto control = weak.lock()) control->removeObserver(key);
                co_return;
            });
        };
        co_return StatusStream(std::move(continuation), std::move(onTermination));
    });
}

asio::awaitable<void> RemoteFileTransferControl::start(ResumeGate allowResume) {
    return actor_.run([self = shared_from_this(), allowResume = std::move(allowResume)]() -> asio::awaitable<void> {
        // Only `idle` passes, so a second start() cannot replace the gate.
        if (self->status_ != Status::idle) throw RemoteFileTransferFailure(RemoteFileTransferError::notReady);
        self->allowResume_ = allowResume;
        self->publish(Status::running);
        co_return;
    });
}

asio::awaitable<void> RemoteFileTransferControl::pause() { return setPaused(true); }

asio::awaitable<void> RemoteFileTransferControl::resume() { return setPaused(false); }

asio::awaitable<void> RemoteFileTransferControl::setPaused(bool paused) {
    // Once a transition has begun, its caller waits for its end whatever
    // becomes of the caller, so the state it leaves is always settled.
    return actor_.run(
        [self = shared_from_this(), paused] { return runtime::pastCancellation(self->setPausedOnActor(paused)); });
}

asio::awaitable<void> RemoteFileTransferControl::setPausedOnActor(bool paused) {
    if (status_ == Status::idle || status_ == Status::finished)
        throw RemoteFileTransferFailure(RemoteFileTransferError::notReady);
    // Tested before the comparison below: requestedPause_ already holds the new value while the
    // transport is still being told, so a second pause() would otherwise return as if the pause
    // were complete.
    if (transition_) throw RemoteFileTransferFailure(RemoteFileTransferError::busy);
    if (paused == requestedPause_) co_return;
    publish(paused ? Status::pausing : Status::resuming);

    // Set before the first await, so a second change meets `busy`.
    transition_ = runtime::spawn(actor_.executor(),
                                 [self = shared_from_this(), paused] { return self->performTransition(paused); });
    const runtime::Task<void> transition = transition_;
    std::exception_ptr error;
    try {
        // The join waits for the task to end; value() then hands over its outcome, so a failure of
        // the gate or the transport lands in the catch below.
        auto joining = runtime::joinPastCancellation(transition);
        co_await std::move(joining);
        auto outcome = transition.value();
        co_await std::move(outcome);
        // finish() can also run while the transport is being told, after the last check in
        // performTransition(). Without this test the success branch would publish `paused` or
        // `running` over `finished`.
        if (status_ == Status::finished)
            error = std::make_exception_ptr(RemoteFileTransferFailure(RemoteFileTransferError::notReady));
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared after success and failure alike; left set, it would make every later change fail
    // with `busy`.
    transition_ = {};

    if (!error) {
        publish(paused ? Status::paused : Status::running);
        if (!paused) releaseWaiters(std::nullopt);
        co_return;
    }
    // After finish() there is nothing to roll back: the status stays `finished` and the waiters
    // have already been failed.
    if (status_ != Status::finished) {
        // The old value is the opposite of `paused`, since equal values returned early. A failed
        // pause thus sets false again and publishes `running`. revision_ is not turned back, so a
        // number once given to a transport is not used for a later transition.
        requestedPause_ = !paused;
        publish(paused ? Status::running : Status::paused);
        // A pause that failed leaves the transfer running.
        if (paused) releaseWaiters(std::nullopt);
    }
    throw transferControlFailure(error);
}

asio::awaitable<void> RemoteFileTransferControl::performTransition(bool paused) {
    // The gate comes before any change, so when it refuses a resumption, revision_ has not moved
    // and the transport has heard nothing.
    if (!paused && allowResume_) {
        // A copy: finish() may drop the gate while it runs.
        const ResumeGate gate = allowResume_;
        auto passing = gate();
        co_await std::move(passing);
    }
    // finish() may have run while the gate was awaited.
    if (status_ == Status::finished) throw RemoteFileTransferFailure(RemoteFileTransferError::notReady);
    requestedPause_ = paused;
    ++revision_;
    // Without a transport the change still counts. If the first pause finds none attached,
    // revision_ goes from 0 to 1, and attachTransport() later calls the new one with true and 1.
    if (!transport_) co_return;
    // Copied because finish() or detachTransport() may reset transport_ while the call is
    // suspended, which would destroy the function in use.
    const TransportAction apply = transport_->apply;
    const std::uint64_t revision = revision_;
    auto applying = apply(paused, revision);
    co_await std::move(applying);
}

asio::awaitable<void> RemoteFileTransferControl::attachTransport(UUID id, TransportAction apply) {
    return actor_.run([self = shared_from_this(), id, apply = std::move(apply)]() -> asio::awaitable<void> {
        if (self->status_ == Status::idle || self->status_ == Status::finished)
            throw RemoteFileTransferFailure(RemoteFileTransferError::notReady);
        if (self->transport_) throw RemoteFileTransferFailure(RemoteFileTransferError::busy);
        // Stored before the await, so a second transport meets `busy` and a transition that begins
        // meanwhile reaches this one.
        self->transport_ = Transport{id, apply};
        // The new transport learns the pause state in force.
        const bool paused = self->requestedPause_;
        // A transition may call the same action while this call is still suspended; the higher
        // revision then marks the newer state.
        const std::uint64_t revision = self->revision_;
        auto applying = apply(paused, revision);
        co_await std::move(applying);
    });
}

asio::awaitable<void> RemoteFileTransferControl::detachTransport(UUID id) {
    return actor_.run([self = shared_from_this(), id]() -> asio::awaitable<void> {
        // The id keeps a late detach by an earlier transport from dropping its successor.
        if (self->transport_ && self->transport_->id == id) self->transport_.reset();
        co_return;
    });
}

asio::awaitable<void> RemoteFileTransferControl::waitUntilRunning() {
    return actor_.run([self = shared_from_this()] { return self->waitUntilRunningOnActor(); });
}

asio::awaitable<void> RemoteFileTransferControl::waitUntilRunningOnActor() {
    const UUID key = UUID::random();
    const runtime::CancellationToken token = co_await runtime::currentCancellation();
    // The removal waits for the actor, so it always comes after the check and
    // the storing below, which happen without an await between them.
    const auto registration = token.onCancel([weak = weak_from_this(), executor = actor_.executor(), key] {
        runtime::spawn(executor, [weak, key]() -> asio::awaitable<void> {
            if (const auto control = weak.lock()) control->cancelWaiter(key);
            co_return;
        });
    });
    // Checked after the handler is registered: a cancellation shows up either here or through the
    // handler. The other order would leave a gap in which it could be missed.
    if (token.isCancelled()) runtime::throwTaskCancellation();
    switch (status_) {
    case Status::running: co_return;
    case Status::idle: throw RemoteFileTransferFailure(RemoteFileTransferError::notReady);
    case Status::finished: throw finishFailure_;
    case Status::pausing:
    case Status::paused:
    case Status::resuming: break;
    }
    const runtime::Completion<void> resumed;
    waiters_.emplace(key, resumed);
    auto waiting = runtime::pastCancellation(transferWaiterResumption(resumed));
    co_await std::move(waiting);
}

asio::awaitable<void> RemoteFileTransferControl::finish(RemoteFileTransferFailure failure) {
    return actor_.run([self = shared_from_this(), failure = std::move(failure)]() -> asio::awaitable<void> {
        // The first failure stays.
        if (self->status_ == Status::finished) co_return;
        self->transport_.reset();
        self->allowResume_ = nullptr;
        self->finishFailure_ = failure;
        // Must come before the observers are taken out below, because publish() reaches only those
        // still in the map.
        self->publish(Status::finished);
        self->releaseWaiters(failure);
        for (const auto& [key, continuation] : std::exchange(self->observers_, {})) continuation.finish();
    });
}

asio::awaitable<std::size_t> RemoteFileTransferControl::waiterCount() {
    return actor_.run([self = shared_from_this()]() -> asio::awaitable<std::size_t> { co_return self->waiters_.size(); });
}

// The key may be gone already, as finish() empties the map; erasing it then does nothing.
void RemoteFileTransferControl::removeObserver(UUID key) { observers_.erase(key); }

void RemoteFileTransferControl::cancelWaiter(UUID key) {
    // Whoever takes the waiter out of the map settles it. If releaseWaiters() came first, the
    // extracted node is empty and the cancellation has no effect.
    auto waiter = waiters_.extract(key);
    if (waiter) waiter.mapped().fail(std::make_exception_ptr(RemoteFileTransferFailure(RemoteFileTransferError::cancelled)));
}

void RemoteFileTransferControl::releaseWaiters(const std::optional<RemoteFileTransferFailure>& failure) {
    // The map is emptied before the first waiter is settled, so a cancellation that arrives later
    // finds no entry to settle again.
    for (const auto& [key, waiter] : std::exchange(waiters_, {})) {
        if (failure)
            waiter.fail(std::make_exception_ptr(*failure));
        else
            waiter.resume();
    }
}

// Call it only on the actor, which is what guards status_ and observers_.
void RemoteFileTransferControl::publish(Status status) {
    status_ = status;
    for (const auto& [key, continuation] : observers_) continuation.yield(status);
}

}  // namespace vantely
