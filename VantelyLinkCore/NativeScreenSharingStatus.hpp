#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// What the last readiness probe of the system's screen-sharing server found.
/// Coded as its case name, which is also its raw text.
VANTELY_ENUM(NativeScreenSharingStatus, unchecked, notDetected, unverified, listenerDetected)

}  // namespace vantely
