#pragma once

#include <cstdint>

#include "VantelyClient/RemotePixelRegion.hpp"

namespace vantely {

/// One of the host's monitors, identified by `id`.
struct RemoteMonitor {
    std::uint32_t id = 0;
    /// Its place in the host's desktop space.
    RemotePixelRegion bounds;
    /// Its backing scale factor.
    double scale = 1;
    bool isPrimary = false;

    friend bool operator==(const RemoteMonitor&, const RemoteMonitor&) = default;
};

}  // namespace vantely
