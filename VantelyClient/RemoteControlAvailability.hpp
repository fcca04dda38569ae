#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Whether and how far the user may control the host in a session.
VANTELY_ENUM(RemoteControlAvailability, notImplemented, notReady, viewOnly, available)

}  // namespace vantely
