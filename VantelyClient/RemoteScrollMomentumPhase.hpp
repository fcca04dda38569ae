#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Where a precise scroll stands in the momentum that follows a gesture.
VANTELY_ENUM(RemoteScrollMomentumPhase, none, began, changed, ended)

}  // namespace vantely
