#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Whether the host's screen is locked, as far as the host has said.
VANTELY_ENUM(RemoteHostScreenLockState, unknown, locked, unlocked)

}  // namespace vantely
