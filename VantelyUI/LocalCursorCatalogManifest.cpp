/*
 * Turns manifest text or a manifest file into catalog entries, with an empty list as the single
 * answer to every handled failure. The file path only adds bounded reading before the text path.
 */
#include "VantelyUI/LocalCursorCatalogManifest.hpp"

#include <exception>
#include <utility>

#include "Platform/Coding/Codec.hpp"
#include "VantelyUI/LocalCursorCatalogFileRead.hpp"

namespace vantely {

std::vector<LocalCursorCatalogEntry> LocalCursorCatalogManifest::usableEntries(std::string_view text) {
    try {
        auto manifest = coding::decodeJSON<LocalCursorCatalogManifest>(text, maximumFileBytes);
        // The format is compared only after the whole text has decoded; another format with
        // differently shaped records ends in the catch instead, with the same empty result.
        if (manifest.format == supportedFormat) return std::move(manifest.entries);
    } catch (const std::exception&) {
        // An unusable manifest is an empty catalog, silently.
    }
    return {};
}

std::vector<LocalCursorCatalogEntry> LocalCursorCatalogManifest::usableEntriesInFile(
    const std::optional<std::filesystem::path>& path) {
    if (!path) return {};
    const auto bytes = readWholeLocalCursorCatalogFile(*path, maximumFileBytes);
    if (!bytes) return {};
    return usableEntries(textOf(*bytes));
}

}  // namespace vantely
