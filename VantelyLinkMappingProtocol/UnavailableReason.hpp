#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Why no mapping can be had for a listener.
VANTELY_ENUM(UnavailableReason, ineligible, unsupported, permissionDenied, conflict, onlyPermanentLeases, failed)

}  // namespace vantely
