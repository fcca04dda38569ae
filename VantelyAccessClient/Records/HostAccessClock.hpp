#pragma once

#include <cstdint>
#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"

namespace vantely {

/// One reading of the host's two clocks: the continuous instant, taken
/// first, and the wall-clock time in seconds since 1970. The wall clock only
/// fills the whole seconds of signed messages and exposes clock jumps.
struct HostAccessTime {
    /// How far the wall clock may drift from the continuous clock between two
    /// readings; exactly this much still counts as keeping pace.
    static constexpr double maximumDriftSeconds = 5.0;

    runtime::ContinuousInstant instant;
    double wallTime = 0;

    /// Whether the wall time can stamp signed messages: finite, not negative
    /// and below 2^63 seconds.
    bool hasMessageWallTime() const;
    /// The wall time in whole seconds, truncated toward zero; a wall time out
    /// of the signed 64-bit range or not a number reads as 0, which no fresh
    /// message accepts.
    std::int64_t wholeSeconds() const;

    /// Whether the wall clock moved with the continuous clock since `earlier`:
    /// the two elapsed times differ by at most maximumDriftSeconds (a
    /// difference that is not a number fails). Says nothing of a continuous
    /// instant before `earlier`'s; callers refuse that first.
    bool keepsPaceSince(const HostAccessTime& earlier) const;
};

/// The clock of every deadline on a host's peer channels and sessions,
/// injected so tests run on a virtual clock. Both closures may be called from
/// any thread; `read` never blocks.
struct HostAccessClock {
    std::function<HostAccessTime()> read;
    /// Sleeps until the instant; cancelling the waiting task ends it with
    /// TaskCancelled.
    std::function<runtime::asio::awaitable<void>(runtime::ContinuousInstant)> sleepUntil;

    /// The continuous clock and the system's wall clock.
    static HostAccessClock live();
    /// `clock` for instants and sleeps, `wallTime` for the wall clock.
    static HostAccessClock over(runtime::Clock clock, std::function<double()> wallTime);
};

}  // namespace vantely
