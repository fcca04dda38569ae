#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// How this device stays reachable without a temporary share. The case names
/// are the raw text: `caseNamed<PersistentAccessMode>` reads exactly them.
VANTELY_ENUM(PersistentAccessMode, afterLogin, loginWindow)

}  // namespace vantely
