#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Whether one feature of a session can be used now: `notReady` while the
/// session cannot take it yet, `unsupported` when the session or host lacks
/// it, `viewOnly` when the user may only watch, `mappingUnavailable` when
/// local pointer positions cannot be mapped to remote pixels, `unknown` when
/// the session has not said.
VANTELY_ENUM(RemoteFeatureAvailability, available, notReady, unsupported, viewOnly, mappingUnavailable, unknown)

}  // namespace vantely
