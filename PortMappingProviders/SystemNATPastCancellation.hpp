#pragma once

#include <utility>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/Task.hpp"

// The system NAT adapter's journal steps and the start of a system request
// run to their end even when the coordinator cancels the caller meanwhile:
// a record left half-written would tell the router's state wrongly. Only the
// wait for the first answer yields to cancellation.

namespace vantely {

/// Runs `body` with Asio's throwing on cancellation turned off, and turns it
/// back as it was before returning.
template <class T>
runtime::asio::awaitable<T> systemNATShielded(runtime::asio::awaitable<T> body) {
    namespace asio = runtime::asio;
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    T result = co_await std::move(body);
    co_await asio::this_coro::throw_if_cancelled(throwing);
    co_return result;
}

/// Runs `step` as a task of its own, so the caller's cancellation does not
/// reach it, and returns its result or rethrows its failure. Only inside
/// systemNATShielded.
template <class T>
runtime::asio::awaitable<T> systemNATUncancelled(runtime::asio::any_io_executor executor,
                                                 runtime::asio::awaitable<T> step) {
    auto task = runtime::spawn(executor, std::move(step));
    co_await runtime::joinPastCancellation(task);
    auto taking = task.value();
    co_return co_await std::move(taking);
}

}  // namespace vantely
