#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The failures of display actions (selecting monitors, resizing); thrown
/// inside `Failure<RemoteDisplayActionError>`.
VANTELY_ENUM(RemoteDisplayActionError, notReady, staleContext, unsupported, invalidSelection, invalidSize, busy,
             connectionFailed)

}  // namespace vantely
