#pragma once

#include <chrono>

#include "Platform/Runtime/Clock.hpp"

// The mapping service's durations, all on the continuous clock.

namespace vantely::mapping_service_timings {

using namespace std::chrono_literals;

/// How often following without demands asks whether the journal still holds
/// records to clean up.
inline constexpr runtime::Clock::duration idleRecheck = 5s;
/// Longest time the service follows without demands: clean-up that takes
/// longer is left to the leases, which expire on their own.
inline constexpr runtime::Clock::duration idleFollowLimit = 600s;
/// Changes within this delay of the first are published as one snapshot.
inline constexpr runtime::Clock::duration publicationDelay = 20ms;
/// First pause before following again after following ended by itself (its
/// route snapshots ended); each further pause doubles, up to the limit.
inline constexpr runtime::Clock::duration followRestartFirst = 1s;
inline constexpr runtime::Clock::duration followRestartLimit = 60s;
/// A command whose first byte came this long ago and which is still not
/// complete ends its connection: our clients write a command at once, so
/// only a stalled one takes this long, and it must not keep one of the few
/// connection places from others. As long as the worker's control channel
/// gives a whole connection.
inline constexpr runtime::Clock::duration incompleteCommandDeadline = 6s;

}  // namespace vantely::mapping_service_timings
