#pragma once

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/CancellationToken.hpp"
#include "Platform/Runtime/Outcome.hpp"
#include "Platform/Runtime/RuntimeExecutor.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "Platform/Runtime/TaskCore.hpp"

// Tasks: a coroutine spawned on a strand, with a handle that cancels it from
// any thread and awaits its end.
//
// Cancellation is cooperative and task-wide. `task.cancel()` (or cancelling
// the task's token from anywhere) at once sets the token's flag, runs its
// handlers on the cancelling thread and posts Asio terminal cancellation to
// the task's strand. That wakes the operation the coroutine is awaiting: the
// runtime's own waits (stream, completion, virtual sleep, join) throw
// TaskCancelled, Asio's operations (timer, socket, a real clock's sleep)
// operation_aborted; when nothing is being awaited, Asio remembers it and
// the task's next co_await throws operation_aborted (Asio's
// throw_if_cancelled, left on). So after cancellation every await fails;
// cleanup that must await turns that off with
// `co_await asio::this_coro::throw_if_cancelled(false)`. Synchronous code
// tests `token.isCancelled()`. Whichever way it came, a cancelled task ends
// with TaskCancelled (TaskCancellation.hpp tells it from a closed socket).
//
// The runtime's waits expect to be awaited inside a Task or an actor
// operation: their strand is what keeps a coroutine and its cancellation from
// running at the same time.
//
//     Task<int> task = spawn(executor, [&]() -> asio::awaitable<int> {
//         auto token = co_await currentCancellation();
//         auto registration = token.onCancel([&] { stream.finish(); });
//         ...
//         co_return 42;
//     });
//     task.cancel();                   // any thread
//     int value = co_await task.value();   // or rethrows TaskCancelled

namespace vantely::runtime {

namespace detail {

template <class T>
class TaskState final : public TaskCore {
public:
    using TaskCore::TaskCore;

    void finish(Outcome<T> outcome) {
        end([&] { outcome_ = std::move(outcome); });
    }
    /// The value or the rethrown exception, once.
    T takeResult() {
        std::lock_guard lock(mutex_);
        return outcome_.take();
    }

private:
    Outcome<T> outcome_;
};

template <class T>
asio::awaitable<void> runTask(std::shared_ptr<TaskState<T>> state, asio::awaitable<T> work) {
    // Start later on the strand, never inside spawn(): an actor spawning work
    // must not see it run before its own next await.
    co_await asio::post(asio::use_awaitable);
    Outcome<T> outcome;
    try {
        if (state->token().isCancelled()) {
            // Unstarted work still holds its arguments: free them before the end is reported.
            auto unstarted = std::move(work);
            throwTaskCancellation();
        }
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            outcome.succeed();
        } else {
            T value = co_await std::move(work);
            outcome.succeed(std::move(value));
        }
    } catch (...) {
        // What Asio aborted because the task was cancelled ends the task as cancelled.
        if (endedByCancellation(std::current_exception(), state->token()))
            outcome.fail(std::make_exception_ptr(TaskCancelled()));
        else
            outcome.fail(std::current_exception());
    }
    state->finish(std::move(outcome));
}

template <class Operation>
using OperationValue = typename std::invoke_result_t<Operation&>::value_type;

/// Calls the operation inside the coroutine frame, so a lambda's captures live
/// as long as the coroutine it returns.
template <class Operation>
asio::awaitable<OperationValue<Operation>> invokeOperation(Operation operation) {
    auto work = operation();
    co_return co_await std::move(work);
}

template <class T>
asio::awaitable<T> awaitValue(std::shared_ptr<TaskState<T>> state) {
    co_await awaitEnd(state);
    co_return state->takeResult();
}

struct TaskAccess;

}  // namespace detail

/// Handle of a spawned coroutine. Copies refer to the same task. Destroying a
/// handle neither cancels nor waits: cancel explicitly (an owner does so in
/// its destructor or stop()).
template <class T = void>
class Task {
public:
    Task() = default;

    explicit operator bool() const noexcept { return state_ != nullptr; }

    /// Cancels the task from any thread; does nothing on an empty handle.
    void cancel() const noexcept {
        if (state_) state_->token().cancel();
    }
    bool isCancelled() const noexcept { return state_ && state_->token().isCancelled(); }
    bool isFinished() const { return state_ && state_->hasEnded(); }

    /// Waits for the end, whatever the outcome. The waiter's cancellation
    /// interrupts the wait (TaskCancelled); the task keeps running.
    asio::awaitable<void> join() const { return detail::awaitEnd(state_); }

    /// Waits for the end and takes the result (moved out) or rethrows the
    /// task's exception; a cancelled task throws TaskCancelled. The result
    /// is taken once: a later value() throws std::logic_error (join() may be
    /// awaited any number of times). The waiter's cancellation interrupts the
    /// wait without taking the result.
    asio::awaitable<T> value() const { return detail::awaitValue(state_); }

private:
    friend struct detail::TaskAccess;
    template <class U>
    friend Task<U> spawn(const asio::any_io_executor& executor, asio::awaitable<U> work);

    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::TaskState<T>> state_;
};

/// Starts `work` as a task on a strand over `executor` (the executor itself
/// when it is already a task's or an actor's strand). It starts after spawn()
/// returns, never inside it.
template <class T>
Task<T> spawn(const asio::any_io_executor& executor, asio::awaitable<T> work) {
    auto state = std::make_shared<detail::TaskState<T>>(detail::taskStrand(executor));
    asio::co_spawn(RuntimeExecutor(state->strand(), state->token()), detail::runTask(state, std::move(work)),
                   asio::bind_cancellation_slot(state->interruptionSlot(), asio::detached));
    state->armInterruption();
    return Task<T>(std::move(state));
}

/// Starts `operation()` as a task; the callable (a lambda and its captures)
/// is kept alive inside the task for as long as it runs.
template <class Operation>
    requires std::is_invocable_v<Operation&>
Task<detail::OperationValue<Operation>> spawn(const asio::any_io_executor& executor, Operation operation) {
    return spawn(executor, detail::invokeOperation(std::move(operation)));
}

/// The cancellation token of the task the calling coroutine runs in (also
/// inside nested coroutines). Outside a Task it is a fresh token that nothing
/// cancels.
asio::awaitable<CancellationToken> currentCancellation();

namespace detail {

/// For the runtime's own structured operations (race, actors).
struct TaskAccess {
    template <class T>
    static std::shared_ptr<TaskCore> core(const Task<T>& task) {
        return task.state_;
    }
    template <class T>
    static T takeResult(const Task<T>& task) {
        return task.state_->takeResult();
    }
};

}  // namespace detail

}  // namespace vantely::runtime
