#pragma once

#include <filesystem>

// Removing what the transfer store gives up: descriptor-relative unlinkat
// all the way down, so a symbolic link inside is removed and never followed,
// and a folder swapped for a link midway stops the walk. Failures are
// ignored: a removal is best effort. Internal to the store.

namespace vantely::transfer_store {

/// Removes the entry `name` of the open folder `parent`, with all it holds.
void removeEntry(int parent, const char* name) noexcept;

/// Removes everything inside the open folder `folder`, leaving it empty.
void removeContents(int folder) noexcept;

/// Removes the file or tree at `path` (its folder is reached by path).
void removePath(const std::filesystem::path& path) noexcept;

}  // namespace vantely::transfer_store
