#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Which desktop the viewer would like: whatever the mode offers first, the
/// desktop shared with the user at the screen, or a virtual desktop of its
/// own after authentication.
VANTELY_ENUM(RemoteSessionPreference, modeDefault, sharedDesktop, authenticatedVirtualDesktop)

}  // namespace vantely
