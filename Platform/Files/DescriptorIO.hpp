#pragma once

#include <cstddef>

#include "Platform/Core/Bytes.hpp"

// Whole reads and writes on a descriptor, through the short counts and
// signal interruptions the system calls may give.

namespace vantely::files {

/// Writes all of `data`, retrying calls interrupted by a signal and going on
/// after partial writes. Throws std::system_error with the call's errno, or
/// EIO for a call that wrote nothing; what was written before stays written.
void writeAll(int fd, ByteView data);

/// Reads until the end of the file or `limit` bytes, whichever comes first,
/// retrying calls interrupted by a signal. Throws std::system_error with the
/// call's errno.
Bytes readUpTo(int fd, std::size_t limit);

}  // namespace vantely::files
