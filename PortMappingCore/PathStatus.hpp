#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The state of the current network path.
VANTELY_ENUM(PathStatus, satisfied, unsatisfied, requiresConnection)

}  // namespace vantely
