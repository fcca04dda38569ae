#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// How a guest reaches this device.
VANTELY_ENUM(LinkRoute, localNetwork, direct, relay)

}  // namespace vantely
