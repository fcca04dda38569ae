/*
 * Runs a file drag as a phase machine whose state is touched on the main executor, while a
 * separate locked flag tells other threads whether the drag is still allowed. Phase changes go
 * through one publishing step that stores the snapshot and then hands it to the registered
 * observers. Moves and drops share one guarded path, which admits a single action at a time and
 * restores the earlier snapshot on failure only if the drag was not ended meanwhile.
 */
#include "VantelyClient/RemoteFileDragControl.hpp"

#include <exception>
#include <utility>

#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyFiles/FileStorageError.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"

namespace vantely {

namespace {

namespace asio = runtime::asio;
using Phase = RemoteFileDragSnapshot::Phase;

/// Keeps the action (and what it captures) alive for as long as it runs.
asio::awaitable<void> performingDragAction(std::function<asio::awaitable<void>()> body) {
    // A lambda coroutine reads its captures from the closure object, so the closure has to stay in
    // this frame until the awaited action ends.
    auto running = body();
    co_await std::move(running);
}

/// A failed action's error as the drag reports it: the transfer failures,
/// the task's cancellation and the store's failures as the transfer values
/// map them; anything else means the client lost its connection.
RemoteFileTransferFailure dragActionFailure(const std::exception_ptr& error) {
    // The empty handlers pick out the errors that the shared mapping below understands; they fall
    // through to it.
    try {
        std::rethrow_exception(error);
    } catch (const RemoteFileTransferFailure&) {
    } catch (const runtime::TaskCancelled&) {
    } catch (const Failure<FileStorageError>&) {
    } catch (...) {
        return RemoteFileTransferFailure(RemoteFileTransferError::connectionFailed);
    }
    return remoteFileTransferFailure(error);
}

}  // namespace

std::shared_ptr<RemoteFileDragControl> RemoteFileDragControl::create() {
    return std::shared_ptr<RemoteFileDragControl>(new RemoteFileDragControl());
}

RemoteFileDragControl::RemoteFileDragControl() : authorization_(std::make_shared<RemoteFileDragAuthorization>()) {}

runtime::SubscriberStream<RemoteFileDragSnapshot> RemoteFileDragControl::snapshots() {
    runtime::AsyncStream<RemoteFileDragSnapshot> continuation(runtime::BufferingPolicy::bufferingNewest(1));
    // Queued before registration, so a new observer sees the present state without waiting for a
    // change.
    continuation.yield(snapshot_);
    // A finished control has already ended its observers, so a late stream is ended here and needs
    // no cleanup callback.
    if (snapshot_.phase == Phase::finished) {
        continuation.finish();
        return {std::move(continuation), nullptr};
    }
    const UUID id = UUID::random();
    observers_.emplace(id, continuation);
    auto forget = [weak = weak_from_this(), id] {
        // A control already gone has nobody to tell; the stream must not keep it alive.
        if (weak.expired()) return;
        // The observer map belongs to the main executor, so the removal is sent there. The control
        // may go away before the task runs, hence the second look through the weak pointer.
        runtime::spawn(runtime::MainActor::executor(), [weak, id]() -> asio::awaitable<void> {
            if (auto control = weak.lock()) control->forgetObserver(id);
            co_return;
        });
    };
    return {std::move(continuation), std::move(forget)};
}

void RemoteFileDragControl::prepare(MoveAction move, DropAction drop, CancelAction cancel) {
    if (snapshot_.phase != Phase::idle) throw RemoteFileTransferFailure(RemoteFileTransferError::notReady);
    moveAction_ = std::move(move);
    dropAction_ = std::move(drop);
    cancelAction_ = std::move(cancel);
    authorization_->setActive(true);
    publish({Phase::preparing, {}});
}

void RemoteFileDragControl::waitForDrag() {
    if (authorization_->active()) publish({Phase::waitingForDrag, {}});
}

void RemoteFileDragControl::beginDragging(std::vector<std::string> names) {
    if (authorization_->active()) publish({Phase::dragging, std::move(names)});
}

asio::awaitable<void> RemoteFileDragControl::move(RemotePointerPosition position) {
    return runtime::MainActor::run([self = shared_from_this(), position]() -> asio::awaitable<void> {
        // Tested ahead of the guard, so a missing action is reported even while another change
        // runs.
        if (!self->moveAction_) throw RemoteFileTransferFailure(RemoteFileTransferError::unsupported);
        auto change = self->changeGuarded([action = self->moveAction_, position] { return action(position); }, false);
        co_await std::move(change);
    });
}

asio::awaitable<void> RemoteFileDragControl::drop() {
    return runtime::MainActor::run([self = shared_from_this()]() -> asio::awaitable<void> {
        if (!self->dropAction_) throw RemoteFileTransferFailure(RemoteFileTransferError::notReady);
        auto change = self->changeGuarded(self->dropAction_, true);
        co_await std::move(change);
    });
}

asio::awaitable<void> RemoteFileDragControl::changeGuarded(Body body, bool announcesDrop) {
    // Comes before the phase test: during a drop the phase is already dropping, and a second call
    // should hear busy rather than notReady.
    if (changing_) throw RemoteFileTransferFailure(RemoteFileTransferError::busy);
    if (snapshot_.phase != Phase::dragging || !authorization_->active())
        throw RemoteFileTransferFailure(RemoteFileTransferError::notReady);
    // Nothing suspends between the test above and this line, so two calls on the main executor
    // cannot both get through.
    changing_ = true;
    const RemoteFileDragSnapshot before = snapshot_;
    if (announcesDrop) publish({Phase::dropping, before.names});
    std::exception_ptr failure;
    try {
        // A task of its own: the caller giving up must not abandon the host half-way through.
        auto running = runtime::runPastCancellation(runtime::MainActor::executor(),
                                                    performingDragAction(std::move(body)));
        co_await std::move(running);
    } catch (...) {
        // Kept rather than rethrown at once, so the busy mark is cleared on success and failure
        // alike.
        failure = std::current_exception();
    }
    changing_ = false;
    if (!failure) co_return;
    // A cancel() or finish() during the action withdraws the authorization, and restoring the old
    // snapshot would then overwrite the cancelling or finished phase.
    if (authorization_->active() && snapshot_.phase != Phase::finished) publish(before);
    throw dragActionFailure(failure);
}

void RemoteFileDragControl::cancel() {
    if (snapshot_.phase == Phase::cancelling || snapshot_.phase == Phase::finished) return;
    if (snapshot_.phase == Phase::idle) {
        finish();
        return;
    }
    // Withdrawn before publishing, so an observer that reacts to cancelling already finds the
    // authorization inactive.
    authorization_->setActive(false);
    publish({Phase::cancelling, {}});
    // A copy, so an action that finishes the control does not destroy itself while it runs.
    if (auto action = cancelAction_) action();
}

void RemoteFileDragControl::finish() {
    authorization_->setActive(false);
    moveAction_ = nullptr;
    dropAction_ = nullptr;
    cancelAction_ = nullptr;
    publish({Phase::finished, {}});
    // The map is emptied before the streams end, so the loop walks a local copy that no observer
    // removal can alter.
    auto observers = std::exchange(observers_, {});
    for (const auto& [id, continuation] : observers) continuation.finish();
}

void RemoteFileDragControl::publish(RemoteFileDragSnapshot snapshot) {
    snapshot_ = std::move(snapshot);
    for (const auto& [id, continuation] : observers_) continuation.yield(snapshot_);
}

// Erasing an unknown identifier does nothing, which covers a removal that arrives after finish()
// has emptied the map.
void RemoteFileDragControl::forgetObserver(const UUID& id) { observers_.erase(id); }

}  // namespace vantely
