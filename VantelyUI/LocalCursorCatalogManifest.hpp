#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyUI/LocalCursorCatalogEntry.hpp"

namespace vantely {

/// The cursor catalog's manifest, "mac-cursor-catalog.json": a format number
/// and the entries. Decoded strictly: every key of a record is required,
/// integers must be JSON integers, and one wrong type anywhere makes the whole
/// file unusable. Unknown keys are ignored; no range is checked.
struct LocalCursorCatalogManifest {
    static constexpr std::string_view fileName = "mac-cursor-catalog.json";
    /// The only format this code reads.
    static constexpr std::int64_t supportedFormat = 1;
    /// A catalog of a few dozen cursors is a few kilobytes; anything near
    /// this is not ours.
    static constexpr std::size_t maximumFileBytes = 1024 * 1024;

    std::int64_t format = 0;
    std::vector<LocalCursorCatalogEntry> entries;

    /// The entries of a usable manifest text; empty for text that does not
    /// decode, is longer than `maximumFileBytes`, or is of another format.
    static std::vector<LocalCursorCatalogEntry> usableEntries(std::string_view text);

    /// The same for the file at `path`; empty when there is none or it
    /// cannot be read.
    static std::vector<LocalCursorCatalogEntry> usableEntriesInFile(const std::optional<std::filesystem::path>& path);

    static constexpr auto codingFields() {
        using M = LocalCursorCatalogManifest;
        return std::tuple{coding::field("format", &M::format), coding::field("entries", &M::entries)};
    }
};

}  // namespace vantely
