#pragma once

#include <chrono>
#include <cstddef>

#include "Platform/Runtime/Clock.hpp"

// The login item's limits, on the continuous clock.

namespace vantely::login {

/// How long a service-manager command may run before it is killed: a user
/// manager that hangs must not hold the caller.
inline constexpr runtime::Clock::duration commandTimeLimit = std::chrono::seconds(5);

/// How much of a command's standard output is kept; what follows is read and
/// dropped, so a talkative command never blocks on a full pipe.
inline constexpr std::size_t commandOutputLimit = 64 * 1024;

/// How long a removal waits for the stopped worker to free its lock, and how
/// often it looks.
inline constexpr runtime::Clock::duration workerLockReleaseLimit = std::chrono::seconds(5);
inline constexpr runtime::Clock::duration workerLockPollInterval = std::chrono::milliseconds(50);

/// The largest registration file read back; ours are a few hundred bytes.
inline constexpr std::size_t registrationFileLimit = 64 * 1024;

}  // namespace vantely::login
