/*
 * Picks a cursor's artwork for a display scale, preferring a file drawn too large over one drawn
 * too small.
 */
#include "VantelyUI/LocalCursorCatalogEntry.hpp"

#include <algorithm>
#include <cmath>

namespace vantely {

std::optional<LocalCursorCatalogRepresentation> LocalCursorCatalogEntry::representation(double scale) const {
    if (representations.empty()) return std::nullopt;
    const double target = std::isfinite(scale) ? std::max(scale, 1.0) : 1.0;
    // Sorts a copy, so the entry keeps its manifest order. With scales 2 and 1, a target of 1.5
    // finds 2; a target of 3 finds none and falls back to 2.
    auto sorted = representations;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.scale < b.scale; });
    const auto chosen =
        std::find_if(sorted.begin(), sorted.end(), [target](const auto& r) { return r.scale >= target; });
    return chosen == sorted.end() ? sorted.back() : *chosen;
}

}  // namespace vantely
