#pragma once

#include <algorithm>
#include <chrono>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/wait_traits.hpp>

#include "Platform/Runtime/ContinuousClock.hpp"

namespace vantely::runtime {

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
        const vantely::runtime::ContinuousInstant& t) {
        return to_wait_duration(t - vantely::runtime::ContinuousClock::now());
    }
};

}  // namespace boost::asio
