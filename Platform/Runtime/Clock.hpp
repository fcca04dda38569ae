#pragma once

#include <chrono>
#include <functional>

#include "Platform/Runtime/Asio.hpp"

namespace vantely::runtime {

/// Time as a waiting component sees it, injected so tests run it on a
/// VirtualClock instead of real time. Instants count from the clock's own
/// epoch and compare only with instants of the same clock.
///
///     auto deadline = clock.now() + 10s;
///     co_await clock.sleep(1s);   // cancellable: task cancellation throws operation_aborted
struct Clock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock, duration>;

    std::function<time_point()> now;
    /// Sleeps for the duration (returns at once when it is not positive).
    std::function<asio::awaitable<void>(duration)> sleep;

    /// The continuous clock (CLOCK_BOOTTIME, counts during machine sleep).
    static Clock continuous();
    /// The monotonic clock (steady_clock, stops during machine sleep).
    static Clock monotonic();
};

}  // namespace vantely::runtime
