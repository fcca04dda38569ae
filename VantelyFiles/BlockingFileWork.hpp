#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

// File work of the transfer models: blocking system calls, so it runs on the
// pool for blocking work, never on the caller's thread, and observes the
// calling task's cancellation through its token.

namespace vantely::file_work {

template <class Work>
using Result = std::invoke_result_t<Work&, const runtime::CancellationToken&>;

namespace detail {

template <class Work>
runtime::asio::awaitable<Result<Work>> unlessCancelled(Work work, runtime::CancellationToken task) {
    if (task.isCancelled()) runtime::throwTaskCancellation();
    co_return work(task);
}

}  // namespace detail

/// Runs `work(token)` with the calling task's cancellation token and waits
/// for its end even once the caller is cancelled, so nothing it made
/// outlives the call. Every exception, the task's cancellation included,
/// leaves as `failure(std::current_exception())`: the module's own error.
template <class Work, class MapFailure>
runtime::asio::awaitable<Result<Work>> offTheCallersThread(Work work, MapFailure failure) {
    try {
        auto task = co_await runtime::currentCancellation();
        auto running = runtime::runPastCancellation(blockingWorkExecutor(),
                                                    detail::unlessCancelled(std::move(work), std::move(task)));
        co_return co_await std::move(running);
    } catch (...) {
        throw failure(std::current_exception());
    }
}

}  // namespace vantely::file_work
