#pragma once

#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"

namespace vantely {

/// One reading of the host's two clocks: the continuous instant, taken
/// first, and the wall-clock time in seconds since 1970.
struct HostAccessTime {
    runtime::ContinuousInstant instant;
    double wallTime = 0;
};

/// The clock of every deadline on a host's peer channels, injected so tests
/// run on a virtual clock.
struct HostAccessClock {
    std::function<HostAccessTime()> read;
    /// Sleeps until the instant; cancelling the waiting task ends it with
    /// TaskCancelled.
    std::function<runtime::asio::awaitable<void>(runtime::ContinuousInstant)> sleepUntil;

    /// The continuous clock and the system's wall clock.
    static HostAccessClock system();
    /// `clock` for instants and sleeps, `wallTime` for the wall clock.
    static HostAccessClock over(runtime::Clock clock, std::function<double()> wallTime);
};

}  // namespace vantely
