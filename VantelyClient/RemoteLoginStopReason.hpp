#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Why an automatic login attempt or check stopped.
VANTELY_ENUM(RemoteLoginStopReason, manualInput, inactive, contextChanged, credentialsUnavailable, credentialsChanged,
             unsupportedPassword, inputRejected, recognitionUnavailable, timedOut, focusUnconfirmed, desktopUnconfirmed,
             cancelled)

}  // namespace vantely
