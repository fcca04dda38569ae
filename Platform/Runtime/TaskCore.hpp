#pragma once

// What every Task shares whatever its result type: strand, token, the Asio
// cancellation signal of its coroutine, and who waits for its end. Internal.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/CancellationToken.hpp"
#include "Platform/Runtime/RuntimeExecutor.hpp"

namespace vantely::runtime::detail {

/// The strand a task runs on: the given executor when it already is one of
/// our strands (so children of a task or of an actor share its strand), a new
/// strand over it otherwise. A strand is what lets the task's cancellation be
/// emitted safely while its coroutine may be running on another thread.
RuntimeExecutor::Strand taskStrand(const asio::any_io_executor& executor);

/// A new strand over what `executor` ultimately runs on (an actor's own).
RuntimeExecutor::Strand newStrand(const asio::any_io_executor& executor);

class TaskCore : public std::enable_shared_from_this<TaskCore> {
public:
    explicit TaskCore(RuntimeExecutor::Strand strand) : strand_(std::move(strand)) {}
    TaskCore(const TaskCore&) = delete;
    TaskCore& operator=(const TaskCore&) = delete;
    virtual ~TaskCore() = default;

    const RuntimeExecutor::Strand& strand() const noexcept { return strand_; }
    const CancellationToken& token() const noexcept { return token_; }

    /// The slot to bind to the coroutine's co_spawn; emitted only on the strand.
    asio::cancellation_slot interruptionSlot() { return interruption_.slot(); }
    /// From now on, cancelling the token also emits terminal cancellation on
    /// the strand, which wakes whatever Asio operation the task is awaiting.
    void armInterruption();

    bool hasEnded() const;
    /// Runs `observer` once the task has ended (on the ending thread) and
    /// returns its id; returns nothing, without running it, when the task has
    /// already ended.
    std::optional<std::uint64_t> observeEnd(std::function<void()> observer);
    /// Whether the observer was still registered; it never runs afterwards.
    bool stopObserving(std::uint64_t id);

protected:
    /// Marks the end under the lock after `store` ran there, then runs the observers.
    void end(const std::function<void()>& store);

    mutable std::mutex mutex_;

private:
    RuntimeExecutor::Strand strand_;
    CancellationToken token_;
    asio::cancellation_signal interruption_;
    CancellationRegistration interruptOnCancel_;
    bool ended_ = false;
    std::uint64_t lastObserverId_ = 0;
    std::map<std::uint64_t, std::function<void()>> observers_;
};

/// Waits until the task has ended. The waiter's own cancellation interrupts
/// the wait (TaskCancelled) and leaves the task alone.
asio::awaitable<void> awaitEnd(std::shared_ptr<TaskCore> task);

/// Waits, as one operation, until every child has ended; the first to end
/// makes the others cancelled, and the waiter's cancellation cancels them all
/// without ending the wait early. Returns the index of the first to end. This
/// is what keeps race losers and actor operations from outliving their caller.
asio::awaitable<std::size_t> superviseChildren(std::vector<std::shared_ptr<TaskCore>> children);

}  // namespace vantely::runtime::detail
