/*
 * Reads the kernel's boot-time clock as a nanosecond time point.
 */
#include "Platform/Runtime/ContinuousClock.hpp"

#include <time.h>

namespace vantely::runtime {

ContinuousClock::time_point ContinuousClock::now() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    // The sum is exact in integer nanoseconds: 2 s and 5 ns give 2000000005.
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace vantely::runtime
