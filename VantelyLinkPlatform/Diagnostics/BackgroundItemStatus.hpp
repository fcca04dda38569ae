#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The registration state of the after-login worker's login item. Its raw
/// value is the case name: caseNamed<BackgroundItemStatus>(raw) makes one
/// from exactly these five names, letter case included, and nothing else.
VANTELY_ENUM(BackgroundItemStatus, notRegistered, enabled, requiresApproval, notFound, unknown)

/// The login-item service's status number: 0 notRegistered, 1 enabled,
/// 2 requiresApproval, 3 notFound; any other number, such as one a later
/// service adds, is unknown rather than an error.
BackgroundItemStatus backgroundItemStatusFromService(int status);

}  // namespace vantely
