/*
 * Scales a host's monitor arrangement into a small centred picture. It drops monitors without a
 * visible area, measures the bounding box of the rest, derives one scale and one origin from it,
 * and maps each monitor through them in the order given.
 */
#include "VantelyUI/VantelyDisplayLayoutGeometry.hpp"

#include <algorithm>

namespace vantely {

std::vector<VantelyDisplayLayoutTile> VantelyDisplayLayoutGeometry::tiles(
    std::span<const RemoteMonitor> monitors, std::optional<std::uint32_t> selectedMonitorID) {
    std::vector<RemoteMonitor> kept;
    // Filtering precedes measuring, so a monitor without area cannot stretch the bounding box.
    std::copy_if(monitors.begin(), monitors.end(), std::back_inserter(kept), [](const RemoteMonitor& monitor) {
        return monitor.bounds.size.width >= 1 && monitor.bounds.size.height >= 1;
    });
    if (kept.empty()) {
        return {};
    }
    // Each integer becomes a double before any addition: int64 sums may overflow.
    double minX = static_cast<double>(kept.front().bounds.x);
    // The bounds start from a real monitor, not from zero, so an arrangement far from the
    // desktop's origin is not padded out towards it.
    double minY = static_cast<double>(kept.front().bounds.y);
    double maxX = minX + static_cast<double>(kept.front().bounds.size.width);
    double maxY = minY + static_cast<double>(kept.front().bounds.size.height);
    for (const auto& monitor : kept) {
        const auto x = static_cast<double>(monitor.bounds.x);
        const auto y = static_cast<double>(monitor.bounds.y);
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x + static_cast<double>(monitor.bounds.size.width));
        maxY = std::max(maxY, y + static_cast<double>(monitor.bounds.size.height));
    }
    const double spanWidth = maxX - minX;
    const double spanHeight = maxY - minY;
    // The tighter axis decides. Two 1920x1080 monitors side by side span 3840x1080: 34/3840 is
    // less than 22/1080, so each tile is 17 wide and 9.5625 high, with the origin at (1, 7.21875).
    const double scale = std::min(fittedWidth / spanWidth, fittedHeight / spanHeight);
    const double originX = (canvasWidth - spanWidth * scale) / 2;
    const double originY = (canvasHeight - spanHeight * scale) / 2;

    std::vector<VantelyDisplayLayoutTile> tiles;
    tiles.reserve(kept.size());
    for (const auto& monitor : kept) {
        const VantelyDisplayLayoutRect frame{
            originX + scale * (static_cast<double>(monitor.bounds.x) - minX),
            originY + scale * (static_cast<double>(monitor.bounds.y) - minY),
            scale * static_cast<double>(monitor.bounds.size.width),
            scale * static_cast<double>(monitor.bounds.size.height),
        };
        // A selected id that matches no kept monitor leaves every tile unfilled.
        tiles.push_back({monitor.id, frame, !selectedMonitorID || *selectedMonitorID == monitor.id});
    }
    return tiles;
}

}  // namespace vantely
