#pragma once

#include <chrono>
#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"

namespace vantely::runtime {

/// The continuous clock as a waiting component sees it, injected so tests
/// run it on a VirtualClock instead of real time. Both tell continuous
/// instants, so one component's deadlines mean the same under either.
///
///     ContinuousInstant deadline = clock.now() + 10s;
///     co_await clock.sleep(1s);   // cancellable: task cancellation throws operation_aborted
struct Clock {
    using duration = ContinuousClock::duration;

    std::function<ContinuousInstant()> now;
    /// Sleeps for the duration (returns at once when it is not positive).
    std::function<asio::awaitable<void>(duration)> sleep;

    /// The real continuous clock (CLOCK_BOOTTIME, counts during machine sleep).
    static Clock continuous();
};

}  // namespace vantely::runtime
