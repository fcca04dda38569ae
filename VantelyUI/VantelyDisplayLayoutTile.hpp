#pragma once

#include <cstdint>

#include "VantelyUI/VantelyDisplayLayoutRect.hpp"

namespace vantely {

/// One monitor as the arrangement picture shows it.
struct VantelyDisplayLayoutTile {
    /// The monitor's id.
    std::uint32_t id = 0;
    /// Its place on the picture's canvas, before the outline's inset.
    VantelyDisplayLayoutRect frame;
    /// Whether it counts as selected, so its outline is filled.
    bool filled = false;

    friend bool operator==(const VantelyDisplayLayoutTile&, const VantelyDisplayLayoutTile&) = default;
};

}  // namespace vantely
