#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The setup state a model built from fixtures imitates, so every screen can
/// be shown in it without a service. Raw values are the case names
/// (caseName / caseNamed accept exactly these seven).
///  - preparing: this Mac's identity or group is still being prepared;
///  - offline: the pairing service could not be reached;
///  - screenSharing: the Screen Sharing server is off;
///  - guestRequests: the server answers but does not take guest requests;
///  - ready: everything is set up;
///  - unverified: the server could not be verified;
///  - unsupportedSystem: the server cannot serve guests on this system.
VANTELY_ENUM(SetupPreview, preparing, offline, screenSharing, guestRequests, ready, unverified, unsupportedSystem)

}  // namespace vantely
