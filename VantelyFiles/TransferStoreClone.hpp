#pragma once

#include <cstdint>

// When the store clones a file instead of copying its bytes. Internal to the store.

namespace vantely::transfer_store {

/// Smaller files are always copied: a clone costs more than their bytes.
inline constexpr std::int64_t smallestClonedFile = 131'072;

/// Whether the file's inode flags let a clone stand for it: an immutable
/// or append-only file may not have its extents shared. False when the
/// flags cannot be read.
bool flagsAllowClone(int file);

}  // namespace vantely::transfer_store
