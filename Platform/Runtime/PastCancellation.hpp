#pragma once

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

// Cleanup that must finish before its owner goes (a shutdown that reports
// what it did, a socket's closing handshake) runs as a task of its own, not a
// child of its caller, and the caller waits for it here even when the caller
// is cancelled meanwhile.
//
// A cancelled coroutine's every co_await throws before the awaited work
// starts while Asio's throw_if_cancelled is on, this one's included, so the
// caller turns it off first:
//
//     co_await asio::this_coro::throw_if_cancelled(false);
//     co_await joinPastCancellation(cleanup);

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

}  // namespace vantely::runtime
