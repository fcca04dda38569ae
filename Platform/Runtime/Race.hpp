#pragma once

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::runtime {

/// Runs the operations concurrently, each as a task on the caller's strand,
/// and returns the result of the first to end (or rethrows its exception).
/// The others are cancelled AND awaited before race returns, so nothing they
/// hold outlives the call. Cancelling the caller cancels them all; race then
/// ends with the first of them to end (typically TaskCancelled).
template <class T>
asio::awaitable<T> race(std::vector<asio::awaitable<T>> operations) {
    if (operations.empty()) throw std::invalid_argument("race needs at least one operation");
    auto executor = co_await asio::this_coro::executor;
    std::vector<Task<T>> contenders;
    std::vector<std::shared_ptr<detail::TaskCore>> cores;
    for (auto& operation : operations) {
        contenders.push_back(spawn(executor, std::move(operation)));
        cores.push_back(detail::TaskAccess::core(contenders.back()));
    }
    auto supervision = detail::superviseChildren(std::move(cores));
    std::size_t first = co_await std::move(supervision);
    co_return detail::TaskAccess::takeResult(contenders[first]);
}

/// Cancels every task and waits until all have ended: what the owner of a
/// group of child tasks does before it returns, so nothing a child holds
/// outlives it. The caller's own cancellation does not end the wait, but a
/// caller that may be cancelled already must turn off Asio's throwing on
/// cancellation around this await, or the await itself throws at once.
inline asio::awaitable<void> cancelAndAwaitAll(const std::vector<Task<void>>& tasks) {
    if (tasks.empty()) co_return;
    std::vector<std::shared_ptr<detail::TaskCore>> cores;
    for (const auto& task : tasks) {
        task.cancel();
        cores.push_back(detail::TaskAccess::core(task));
    }
    auto supervision = detail::superviseChildren(std::move(cores));
    co_await std::move(supervision);
}

/// What withTimeout returns: nothing on timeout (false for a void operation).
template <class T>
using Timed = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

namespace detail {

template <class T>
asio::awaitable<Timed<T>> completed(asio::awaitable<T> operation) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(operation);
        co_return true;
    } else {
        T value = co_await std::move(operation);
        co_return Timed<T>(std::move(value));
    }
}

template <class T>
asio::awaitable<Timed<T>> timedOut(Clock clock, Clock::duration timeout) {
    auto sleep = clock.sleep(timeout);
    co_await std::move(sleep);
    co_return Timed<T>{};
}

}  // namespace detail

/// Races the operation against a sleep on `clock`: its result, or nothing
/// when the timeout came first, in which case the operation has been
/// cancelled and has ended before this returns.
template <class T>
asio::awaitable<Timed<T>> withTimeout(Clock clock, Clock::duration timeout, asio::awaitable<T> operation) {
    std::vector<asio::awaitable<Timed<T>>> contenders;
    contenders.push_back(detail::completed(std::move(operation)));
    contenders.push_back(detail::timedOut<T>(std::move(clock), timeout));
    auto racing = race(std::move(contenders));
    Timed<T> result = co_await std::move(racing);
    co_return result;
}

}  // namespace vantely::runtime
