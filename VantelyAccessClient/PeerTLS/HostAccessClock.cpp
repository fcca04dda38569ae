#include "VantelyAccessClient/PeerTLS/HostAccessClock.hpp"

#include <chrono>

namespace vantely {

namespace {

// A coroutine of its own, so the clock it sleeps on is copied into its frame
// and outlives whatever HostAccessClock handed the sleep out.
runtime::asio::awaitable<void> sleepUntil(runtime::Clock clock, runtime::ContinuousInstant instant) {
    auto remaining = instant - clock.now();
    co_await clock.sleep(remaining);
}

double systemWallTime() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

HostAccessClock HostAccessClock::system() { return over(runtime::Clock::continuous(), systemWallTime); }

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
