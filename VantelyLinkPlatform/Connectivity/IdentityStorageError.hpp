#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Why the device identity store has no identity to give:
///   unavailable     none stored where one is required, or the keychain could
///                   not be read or written (an item over 4096 bytes among them);
///   invalidRecord   a record over 4096 bytes, or of a version other than 1.
VANTELY_ENUM(IdentityStorageError, unavailable, invalidRecord)

using IdentityStorageFailure = Failure<IdentityStorageError>;

}  // namespace vantely
