#pragma once

#include <chrono>

// The continuous clock and its instants, with nothing of Asio: value headers
// that hold a deadline or a timestamp include this one. Its timers are in
// ContinuousTimer.hpp.

namespace vantely::runtime {

/// The continuous clock: CLOCK_BOOTTIME, which keeps counting while the
/// machine sleeps (steady_clock stops). Every deadline, delay, lease, window
/// and age is measured on it; wall-clock time appears only in records.
struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

/// An instant of the continuous clock, real or virtual (the test clock counts
/// from zero). Its own type: comparing it with, or subtracting it from, a
/// system_clock or steady_clock time point does not compile.
using ContinuousInstant = ContinuousClock::time_point;

}  // namespace vantely::runtime
