#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/wait_traits.hpp>

namespace vantely::runtime {

/// The continuous clock: CLOCK_BOOTTIME, which keeps counting while the
/// machine sleeps (steady_clock, the monotonic clock, stops). Durations that
/// must include sleep (expiry, elapsed time compared with the wall clock)
/// use this one.
struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

/// An Asio timer on the continuous clock.
using ContinuousTimer = boost::asio::basic_waitable_timer<ContinuousClock>;

}  // namespace vantely::runtime

namespace boost::asio {

/// Asio waits by handing relative durations to the kernel, which measures
/// them on the monotonic clock; capping each wait makes a timer whose
/// deadline passed during sleep fire within a second of waking.
template <>
struct wait_traits<vantely::runtime::ContinuousClock> {
    static constexpr std::chrono::seconds longestWait{1};

    static vantely::runtime::ContinuousClock::duration to_wait_duration(
        const vantely::runtime::ContinuousClock::duration& d) {
        return std::min<vantely::runtime::ContinuousClock::duration>(d, longestWait);
    }
    static vantely::runtime::ContinuousClock::duration to_wait_duration(
        const vantely::runtime::ContinuousClock::time_point& t) {
        return to_wait_duration(t - vantely::runtime::ContinuousClock::now());
    }
};

}  // namespace boost::asio
