#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// What went wrong when a session failed.
VANTELY_ENUM(RemoteConnectionFailureKind, networkUnavailable, authenticationRejected, hostBusy, deadlineExceeded,
             unsupportedMode, unsupportedSessionPreference, permissionDenied, protocolViolation, mediaFailure,
             displaysAsleep)

}  // namespace vantely
