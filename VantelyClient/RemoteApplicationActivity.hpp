#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The state of the viewing application, which a client passes on so the
/// session can slow down while nobody looks.
VANTELY_ENUM(RemoteApplicationActivity, active, inactive, background)

}  // namespace vantely
