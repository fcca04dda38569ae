#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The sessions a remote computer may offer: share the desktop shown at its
/// screen, create a virtual desktop after authentication, or take over a
/// session that exists already.
VANTELY_ENUM(RemoteSessionChoiceKind, shareCurrentDesktop, createAuthenticatedVirtualDesktop, replaceExistingSession)

}  // namespace vantely
