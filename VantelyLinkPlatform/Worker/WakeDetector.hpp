#pragma once

#include <chrono>
#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"

namespace vantely {

/// Notices the machine waking from sleep without a desktop bus: the time
/// the machine has spent suspended (CLOCK_BOOTTIME − CLOCK_MONOTONIC) only
/// grows across a sleep, so a growth of more than a second between two
/// readings `interval` apart is one wake.
struct WakeDetector {
    static constexpr runtime::Clock::duration interval = std::chrono::seconds(5);
    static constexpr std::chrono::nanoseconds smallestSleep = std::chrono::seconds(1);

    using SuspendedTime = std::function<std::chrono::nanoseconds()>;

    /// This machine's suspended time so far.
    static std::chrono::nanoseconds systemSuspendedTime();

    /// Reads `suspended` every `interval` of `clock` and calls `onWake` once
    /// per growth of more than `smallestSleep`, until cancelled.
    static runtime::asio::awaitable<void> watch(runtime::Clock clock, SuspendedTime suspended,
                                                std::function<void()> onWake);
};

}  // namespace vantely
