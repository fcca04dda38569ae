#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

// What the exports share: the name rule, their folders and read-only files.
// Internal to the store.

namespace vantely::transfer_store {

/// The name an exported file or folder may have: not empty, "." or "..", at
/// most `maximumBytes` UTF-8 bytes, and without "/", "\" or a byte below
/// 0x20. (":" and 0x7F pass: the desktop takes them.)
bool isExportName(std::string_view name, std::size_t maximumBytes);

/// Makes the folder `path` (its parent must exist) with exactly mode 0700.
/// Throws the system's std::system_error.
void makeExportFolder(const std::filesystem::path& path);

/// Gives the exported file `path` mode 0400. Throws the system's std::system_error.
void makeReadOnly(const std::filesystem::path& path);

}  // namespace vantely::transfer_store
