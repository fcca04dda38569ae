#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The road a temporary share is offered on; its text is the case name.
VANTELY_ENUM(TemporarySharingRoute, localNetwork, direct, relay)

}  // namespace vantely
