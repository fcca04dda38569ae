#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "VantelyClient/RemoteMonitor.hpp"
#include "VantelyUI/VantelyDisplayLayoutTile.hpp"

namespace vantely {

/// Where the monitor-arrangement picture puts each of a host's monitors:
/// the arrangement scaled without distortion into a box 2 points smaller
/// than the canvas and centred on it, so at least a point stays free on each
/// side. Pure; drawing is the caller's.
class VantelyDisplayLayoutGeometry {
public:
    VantelyDisplayLayoutGeometry() = delete;

    /// The picture's canvas, in points.
    static constexpr double canvasWidth = 36;
    static constexpr double canvasHeight = 24;
    /// The box the arrangement is fitted into, in points.
    static constexpr double fittedWidth = 34;
    static constexpr double fittedHeight = 22;
    /// How far each outline lies inside its monitor's frame, in points, so
    /// neighbouring monitors stay apart.
    static constexpr double outlineInset = 1;

    /// The monitors at least a pixel wide and high, in the order given (later
    /// ones drawn over earlier ones), each filled when `selectedMonitorID` is
    /// absent or is its id. Empty when no monitor is that large. Coordinates
    /// are computed in double precision, so no desktop position overflows.
    static std::vector<VantelyDisplayLayoutTile> tiles(std::span<const RemoteMonitor> monitors,
                                                       std::optional<std::uint32_t> selectedMonitorID);
};

}  // namespace vantely
