#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Whether a picture of the remote desktop is shown.
VANTELY_ENUM(RemotePresentationState, unavailable, waitingForFirstFrame, displaying)

}  // namespace vantely
