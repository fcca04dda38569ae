#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Where a scroll event stands in its gesture.
VANTELY_ENUM(RemoteScrollPhase, began, changed, ended, cancelled)

}  // namespace vantely
