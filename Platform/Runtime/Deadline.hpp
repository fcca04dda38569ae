#pragma once

#include <functional>
#include <utility>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::runtime {

/// The body of a deadline task: sleeps `limit` on `clock`, then calls
/// `expire`, unless the task was cancelled meanwhile. The token is read again
/// after the sleep: a cancellation that reaches the task just as its sleep
/// ends must not expire work that finished in time.
///
///     auto deadline = spawn(executor, expireAfter(clock, 5s, [stream] { stream.close(); }));
///     ... the guarded work ...
///     deadline.cancel();
inline asio::awaitable<void> expireAfter(Clock clock, Clock::duration limit, std::function<void()> expire) {
    CancellationToken token = co_await currentCancellation();
    auto sleeping = clock.sleep(limit);
    co_await std::move(sleeping);
    if (token.isCancelled()) co_return;
    expire();
}

}  // namespace vantely::runtime
