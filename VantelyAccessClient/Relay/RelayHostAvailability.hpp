#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// What a host relay scope tells its owner about its standing at the service.
/// inactive: closed; connecting: opening (or re-opening) its control
/// connection; standingBy: registered, relay offers can arrive; unavailable:
/// its start failed or its control connection failed for good.
VANTELY_ENUM(RelayHostAvailability, inactive, connecting, standingBy, unavailable)

}  // namespace vantely
