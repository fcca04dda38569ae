#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The kind of desktop session wanted.
VANTELY_ENUM(RemoteDesktopMode, standard, highPerformance)

}  // namespace vantely
