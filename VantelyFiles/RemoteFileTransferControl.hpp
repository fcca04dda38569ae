#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/SubscriberStream.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"
#include "VantelyFiles/RemoteFileTransferStatus.hpp"

namespace vantely {

/// Pauses, resumes, watches and ends one file transfer. Three parties meet
/// here: the interface starts, pauses, resumes and finishes the transfer and
/// follows its status; tasks that must not go on while it is paused await
/// waitUntilRunning(); the transport attaches under an id and is told every
/// change of the pause state with a revision that counts the transitions.
///
/// An actor, owned through a shared_ptr: every operation runs on its strand
/// and keeps the control alive until it ends. A pause or resumption runs as
/// a task of its own on the strand, so the caller's cancellation does not
/// stop a transition half way: the caller waits for its end and gets its
/// result. While one is in flight, other operations run; a second pause or
/// resumption is refused with `busy`, and finish() may end the transfer, which
/// the transition then reports as `notReady`.
///
/// Failures are `Failure<RemoteFileTransferError>`: `notReady` in a state
/// that does not allow the operation, `busy`, and a transition's failure
/// mapped (its own transfer failure, cancellation as `cancelled`, anything
/// else as `connectionFailed`). attachTransport() passes the transport's
/// failure on unchanged. After finish(), waitUntilRunning() fails with the
/// failure given there.
class RemoteFileTransferControl : public std::enable_shared_from_this<RemoteFileTransferControl> {
public:
    /// The gate every resumption must pass first; its failure fails the
    /// resumption. An empty one means no gate.
    using ResumeGate = std::function<runtime::asio::awaitable<void>()>;
    /// Tells the transport the pause state and the revision that set it.
    using TransportAction = std::function<runtime::asio::awaitable<void>(bool paused, std::uint64_t revision)>;
    /// The newest undelivered status; dropping it forgets the observer.
    using StatusStream = runtime::SubscriberStream<RemoteFileTransferStatus>;

    /// An idle control with no gate, transport, waiter or observer.
    static std::shared_ptr<RemoteFileTransferControl> make(const runtime::asio::any_io_executor& executor);

    RemoteFileTransferControl(const RemoteFileTransferControl&) = delete;
    RemoteFileTransferControl& operator=(const RemoteFileTransferControl&) = delete;

    runtime::asio::awaitable<RemoteFileTransferStatus> status();
    /// Starts with the current status; once finished it delivers `finished`
    /// and ends. Every status published later is offered, repeats included.
    runtime::asio::awaitable<StatusStream> statusUpdates();

    /// From `idle` to `running`; without a gate resumptions pass at once.
    runtime::asio::awaitable<void> start(ResumeGate allowResume = {});
    runtime::asio::awaitable<void> pause();
    runtime::asio::awaitable<void> resume();
    /// Runs one transition to `paused`, or returns at once when the transport
    /// was last told that state already. A failed transition leaves status
    /// and pause state as they were.
    runtime::asio::awaitable<void> setPaused(bool paused);

    /// Keeps the transport and tells it the current pause state and revision
    /// at once; when that fails the transport stays attached.
    runtime::asio::awaitable<void> attachTransport(UUID id, TransportAction apply);
    /// Forgets the transport when `id` is the attached one's.
    runtime::asio::awaitable<void> detachTransport(UUID id);

    /// Returns while running; suspends while pausing, paused or resuming.
    /// A suspended caller whose task is cancelled fails with `cancelled`.
    runtime::asio::awaitable<void> waitUntilRunning();
    /// Ends the transfer for good, once: the transport and gate are dropped,
    /// waiters fail with `failure`, and status streams end after `finished`.
    runtime::asio::awaitable<void> finish(RemoteFileTransferFailure failure);

    /// How many callers of waitUntilRunning() are suspended.
    runtime::asio::awaitable<std::size_t> waiterCount();

private:
    struct Transport {
        UUID id;
        TransportAction apply;
    };

    explicit RemoteFileTransferControl(const runtime::asio::any_io_executor& executor);

    runtime::asio::awaitable<void> setPausedOnActor(bool paused);
    /// The body of a transition task: the gate when resuming, then the transport.
    runtime::asio::awaitable<void> performTransition(bool paused);
    runtime::asio::awaitable<void> waitUntilRunningOnActor();

    void removeObserver(UUID key);
    void cancelWaiter(UUID key);
    /// Resumes every waiter: with `failure`, or successfully without one.
    void releaseWaiters(const std::optional<RemoteFileTransferFailure>& failure);
    void publish(RemoteFileTransferStatus status);

    runtime::Actor actor_;
    RemoteFileTransferStatus status_ = RemoteFileTransferStatus::idle;
    /// The pause state the transport was last told, or is being told.
    bool requestedPause_ = false;
    RemoteFileTransferFailure finishFailure_{RemoteFileTransferError::cancelled};
    /// Counts the transitions applied.
    std::uint64_t revision_ = 0;
    std::optional<Transport> transport_;
    /// The transition in flight; empty when none is.
    runtime::Task<void> transition_;
    ResumeGate allowResume_;
    std::map<UUID, runtime::Completion<void>> waiters_;
    std::map<UUID, StatusStream::Continuation> observers_;
};

}  // namespace vantely
