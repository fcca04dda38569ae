#pragma once

#include <cstdint>

#include "VantelyClient/RemotePixelSize.hpp"

namespace vantely {

/// A rectangle in remote pixels; `x` and `y` are its top-left corner.
struct RemotePixelRegion {
    std::int64_t x = 0;
    std::int64_t y = 0;
    RemotePixelSize size;

    friend bool operator==(const RemotePixelRegion&, const RemotePixelRegion&) = default;
};

}  // namespace vantely
