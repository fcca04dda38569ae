#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Why the transfer store refused or lost a file. Thrown inside
/// Failure<FileStorageError>; the system's own file errors (creating a
/// folder, reading, writing, closing) pass through as std::system_error.
VANTELY_ENUM(FileStorageError, invalidContent, tooLarge, cancelled, storageFailure)

}  // namespace vantely
