#pragma once

#include <type_traits>
#include <utility>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Outcome.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

// Work that must end with a true account of what it did (a journal step after
// the router acted, a shutdown that reports, a socket's closing handshake)
// goes on when its caller is cancelled meanwhile.
//
// A cancelled coroutine's every co_await throws before the awaited work
// starts while Asio's throw_if_cancelled is on, so the forms below turn it
// off while they run and set it back as it was before returning:
//
// - pastCancellation(body) runs `body` in the caller's coroutine: the
//   cancellation still interrupts the wait then in progress (it throws
//   there, as ever), and every later step of `body` runs.
// - runPastCancellation(executor, work) runs `work` as a task of its own,
//   which the caller's cancellation never reaches, and waits for its result.
// - joinPastCancellation(task) waits for a task already spawned; its caller
//   turns throwing off first (inside pastCancellation, say).
//
// Each is awaited where the caller's throwing is still on only when the
// caller cannot have been cancelled yet, or returned from a function that is
// no coroutine: `return pastCancellation(steps(...));`.

namespace vantely::runtime {

/// Waits until `task` has ended, whatever becomes of the waiter.
template <class T>
asio::awaitable<void> joinPastCancellation(Task<T> task) {
    while (!task.isFinished()) {
        try {
            auto joining = task.join();
            co_await std::move(joining);
        } catch (const TaskCancelled&) {
            // The waiter's cancellation interrupts one wait only: its slot has fired.
        }
    }
}

/// Runs `body` to its end with Asio's throwing on cancellation turned off,
/// and turns it back as it was before returning `body`'s result or
/// rethrowing its failure.
template <class T>
asio::awaitable<T> pastCancellation(asio::awaitable<T> body) {
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    detail::Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(body);
            outcome.succeed();
        } else {
            T result = co_await std::move(body);
            outcome.succeed(std::move(result));
        }
    } catch (...) {
        outcome.fail(std::current_exception());
    }
    co_await asio::this_coro::throw_if_cancelled(throwing);
    co_return outcome.take();
}

namespace detail {

template <class T>
asio::awaitable<T> joinedResult(asio::any_io_executor executor, asio::awaitable<T> work) {
    auto task = spawn(executor, std::move(work));
    co_await joinPastCancellation(task);
    auto taking = task.value();
    co_return co_await std::move(taking);
}

}  // namespace detail

/// Runs `work` as a task of its own on `executor`, and returns its result or
/// rethrows its failure even when the caller is cancelled meanwhile. The task
/// starts when the returned awaitable is awaited.
template <class T>
asio::awaitable<T> runPastCancellation(asio::any_io_executor executor, asio::awaitable<T> work) {
    return pastCancellation(detail::joinedResult(std::move(executor), std::move(work)));
}

}  // namespace vantely::runtime
