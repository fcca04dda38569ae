#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely::login {

/// What the system makes of the login item: not installed; installed and
/// started at login; installed but blocked by the user (a masked unit, a
/// hidden or disabled autostart entry); installed for an executable that is
/// gone; or not known (the service manager did not answer, or answered
/// something this code does not read).
VANTELY_ENUM(LoginItemState, notInstalled, enabled, blocked, executableMissing, unknown)

}  // namespace vantely::login
