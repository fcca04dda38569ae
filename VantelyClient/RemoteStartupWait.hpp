#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// What the start of a session is waiting for: the host user's consent,
/// virtual displays being prepared, or the host's displays waking.
VANTELY_ENUM(RemoteStartupWait, hostConsent, preparingVirtualDisplays, displaysAsleep)

}  // namespace vantely
