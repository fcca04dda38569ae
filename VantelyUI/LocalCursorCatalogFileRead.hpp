#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "Platform/Core/Bytes.hpp"

namespace vantely {

/// The first `limit` bytes of the regular file at `path` (all of it when
/// shorter); nothing when it cannot be opened or read.
std::optional<Bytes> readLocalCursorCatalogFile(const std::filesystem::path& path, std::size_t limit);

/// The whole file, or nothing when it is longer than `limit` or unreadable.
std::optional<Bytes> readWholeLocalCursorCatalogFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace vantely
