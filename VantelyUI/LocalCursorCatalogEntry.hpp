#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyUI/LocalCursorCatalogRepresentation.hpp"

namespace vantely {

/// One catalogued cursor: the remote bitmaps it replaces (by pixel size and
/// SHA-256 of their pixel bytes) and its local artwork, one file per scale.
struct LocalCursorCatalogEntry {
    /// Not interpreted by the catalog; the cursor host finds its fallback
    /// arrow under "arrowcursor".
    std::string id;
    /// Pixel size of the remote bitmap this entry replaces.
    std::int64_t width = 0;
    std::int64_t height = 0;
    /// File name of raw pixel bytes of this cursor (width × height × 4, laid
    /// out like a remote cursor bitmap); read only by the cursor host.
    std::string reference;
    /// SHA-256 digests, 64 lower-case hexadecimal digits each; malformed ones
    /// are kept here but never match.
    std::vector<std::string> fingerprints;
    /// In manifest order.
    std::vector<LocalCursorCatalogRepresentation> representations;

    /// The artwork for a display `scale`: the smallest representation scale
    /// at or above the target (a finite `scale` raised to at least 1; 1 for
    /// one that is not finite), else the largest; of equal scales the first
    /// listed. Nothing without representations.
    std::optional<LocalCursorCatalogRepresentation> representation(double scale) const;

    friend bool operator==(const LocalCursorCatalogEntry&, const LocalCursorCatalogEntry&) = default;

    static constexpr auto codingFields() {
        using E = LocalCursorCatalogEntry;
        return std::tuple{coding::field("id", &E::id),
                          coding::field("width", &E::width),
                          coding::field("height", &E::height),
                          coding::field("reference", &E::reference),
                          coding::field("fingerprints", &E::fingerprints),
                          coding::field("representations", &E::representations)};
    }
};

}  // namespace vantely
