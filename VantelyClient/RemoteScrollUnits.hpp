#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// What a scroll delta counts: wheel steps (possibly fractional, from smooth
/// wheels) or precise points.
VANTELY_ENUM(RemoteScrollUnits, wheelSteps, points)

}  // namespace vantely
