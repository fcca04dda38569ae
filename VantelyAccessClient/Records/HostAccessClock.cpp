#include "VantelyAccessClient/Records/HostAccessClock.hpp"

#include <chrono>
#include <cmath>

namespace vantely {

namespace {

// A coroutine of its own, so the clock it sleeps on is copied into its frame
// and outlives whatever HostAccessClock handed the sleep out.
runtime::asio::awaitable<void> sleepUntil(runtime::Clock clock, runtime::ContinuousInstant instant) {
    auto remaining = instant - clock.now();
    co_await clock.sleep(remaining);
}

/// The largest double below 2^63: whole seconds of a later reading would not
/// fit the signed 64-bit times of the messages.
constexpr double firstUnusableWallTime = 9223372036854774784.0;

double systemWallTime() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool HostAccessTime::hasMessageWallTime() const {
    return std::isfinite(wallTime) && wallTime >= 0 && wallTime < firstUnusableWallTime;
}

std::int64_t HostAccessTime::wholeSeconds() const {
    if (!std::isfinite(wallTime) || std::abs(wallTime) >= firstUnusableWallTime) return 0;
    return static_cast<std::int64_t>(std::trunc(wallTime));
}

bool HostAccessTime::keepsPaceSince(const HostAccessTime& earlier) const {
    // Whole seconds plus the fraction, so long spans lose no precision to one
    // large count of nanoseconds.
    auto elapsed = instant - earlier.instant;
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    double elapsedSeconds = double(whole.count()) + std::chrono::duration<double>(elapsed - whole).count();
    double drift = std::abs((wallTime - earlier.wallTime) - elapsedSeconds);
    return drift <= maximumDriftSeconds;
}

HostAccessClock HostAccessClock::live() { return over(runtime::Clock::continuous(), systemWallTime); }

HostAccessClock HostAccessClock::over(runtime::Clock clock, std::function<double()> wallTime) {
    return HostAccessClock{
        // The continuous instant first, then the wall clock.
        .read = [clock, wallTime] {
            auto instant = clock.now();
            return HostAccessTime{instant, wallTime()};
        },
        .sleepUntil = [clock](runtime::ContinuousInstant instant) { return vantely::sleepUntil(clock, instant); },
    };
}

}  // namespace vantely
