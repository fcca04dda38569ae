#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// What the user can try after a failed session.
VANTELY_ENUM(RemoteRecoverySuggestion, retry, changeCredentials, tryStandardMode, none)

}  // namespace vantely
