/*
 * Derives suspended time from two kernel clocks and polls it for jumps.
 */
#include "VantelyLinkPlatform/Worker/WakeDetector.hpp"

#include <time.h>

namespace vantely {
namespace {

std::chrono::nanoseconds wakeReading(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

std::chrono::nanoseconds WakeDetector::systemSuspendedTime() {
    return wakeReading(CLOCK_BOOTTIME) - wakeReading(CLOCK_MONOTONIC);
}

runtime::asio::awaitable<void> WakeDetector::watch(runtime::Clock clock, SuspendedTime suspended,
                                                   std::function<void()> onWake) {
    // The first reading is only a baseline: sleep before the watch is not reported.
    auto last = suspended();
    for (;;) {
        auto sleeping = clock.sleep(interval);
        co_await std::move(sleeping);
        const auto now = suspended();
        if (now - last > smallestSleep) onWake();
        // Updated each round, so small growths never add up: readings of 40, 40.6, 41.2 and 100
        // seconds give one call, at 100.
        last = now;
    }
}

}  // namespace vantely
