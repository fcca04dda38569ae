#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/SubscriberStream.hpp"
#include "VantelyClient/RemoteFileDragAuthorization.hpp"
#include "VantelyClient/RemoteFileDragSnapshot.hpp"
#include "VantelyClient/RemotePointerPosition.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"

namespace vantely {

/// Sequences one file drag between the viewer and the remote desktop: holds
/// the client's actions (move the remote pointer, drop, cancel), publishes
/// the drag's phase and item names to any number of observers, refuses what
/// does not fit the current phase, and keeps the authorization that code on
/// other threads asks whether the drag is still allowed.
///
/// Bound to the main executor (runtime::MainActor, which must be installed):
/// the synchronous operations are called there, move() and drop() hop there
/// first, and the actions are called there. Every failure is a
/// `Failure<RemoteFileTransferError>`; a refused operation changes nothing.
///
/// Phases: idle → preparing (prepare) → waitingForDrag (waitForDrag) →
/// dragging (beginDragging) → dropping (drop). While authorized, waitForDrag
/// and beginDragging are taken in any phase; cancel() withdraws the
/// authorization (cancelling) and finish() ends the control for good.
class RemoteFileDragControl : public std::enable_shared_from_this<RemoteFileDragControl> {
public:
    using MoveAction = std::function<runtime::asio::awaitable<void>(RemotePointerPosition)>;
    using DropAction = std::function<runtime::asio::awaitable<void>()>;
    using CancelAction = std::function<void()>;

    /// Held by a shared pointer: observers' streams reach it weakly.
    static std::shared_ptr<RemoteFileDragControl> create();

    RemoteFileDragControl(const RemoteFileDragControl&) = delete;
    RemoteFileDragControl& operator=(const RemoteFileDragControl&) = delete;

    const RemoteFileDragSnapshot& snapshot() const { return snapshot_; }
    /// The same object for the control's whole life.
    const std::shared_ptr<RemoteFileDragAuthorization>& authorization() const { return authorization_; }

    /// Starts with the current snapshot, then keeps only the newest unread
    /// one. Once finished, it holds the final snapshot and ends.
    runtime::SubscriberStream<RemoteFileDragSnapshot> snapshots();

    /// Stores the actions (an empty move action: moving is not offered),
    /// authorizes the drag and publishes preparing. Only on an idle control:
    /// otherwise notReady.
    void prepare(MoveAction move, DropAction drop, CancelAction cancel);
    /// While authorized, publishes waitingForDrag.
    void waitForDrag();
    /// While authorized, publishes dragging with the items' names.
    void beginDragging(std::vector<std::string> names);

    /// Moves the remote pointer while dragging. unsupported without a move
    /// action; otherwise as the guarded change below. The phase stays.
    runtime::asio::awaitable<void> move(RemotePointerPosition position);
    /// Publishes dropping and carries out the drop. notReady without a drop
    /// action; otherwise as the guarded change below. On success the phase
    /// stays dropping until cancel() or finish().
    ///
    /// The guarded change: busy while another move or drop runs; notReady
    /// outside dragging or once the authorization is withdrawn. The action
    /// runs in a task of its own, which the caller's cancellation does not
    /// reach; the call returns when it ends. If it fails while the drag is
    /// still authorized and not finished, the snapshot from before (dragging
    /// with the same names) is published again, and the failure is thrown as
    /// a transfer failure: its own, cancelled for the task's cancellation,
    /// the store's case by case, connectionFailed for anything else.
    runtime::asio::awaitable<void> drop();

    /// Abandons the drag: on an idle control it finishes it; in cancelling
    /// or finished it does nothing; otherwise it withdraws the
    /// authorization, publishes cancelling and calls the cancel action. The
    /// actions are kept until finish().
    void cancel();
    /// Withdraws the authorization, releases the actions, publishes finished
    /// and ends every observer's stream.
    void finish();

private:
    using Body = std::function<runtime::asio::awaitable<void>()>;

    RemoteFileDragControl();

    void publish(RemoteFileDragSnapshot snapshot);
    runtime::asio::awaitable<void> changeGuarded(Body body, bool announcesDrop);
    void forgetObserver(const UUID& id);

    RemoteFileDragSnapshot snapshot_;
    std::shared_ptr<RemoteFileDragAuthorization> authorization_;
    MoveAction moveAction_;
    DropAction dropAction_;
    CancelAction cancelAction_;
    /// A move or a drop runs.
    bool changing_ = false;
    std::map<UUID, runtime::AsyncStream<RemoteFileDragSnapshot>> observers_;
};

}  // namespace vantely
