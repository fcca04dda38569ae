/*
 * Fits a remote region into a local view and converts positions in both directions. The factory
 * settles one scale and the picture's offset, and both conversions depend on that scale being
 * finite and above zero. Remote far edges are exclusive both ways.
 */
#include "VantelyClient/RemoteDisplayTransform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantely {

std::optional<RemoteDisplayTransform> RemoteDisplayTransform::create(const RemotePixelRegion& region, double viewWidth,
                                                                     double viewHeight) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    // A NaN would slip past the comparisons with 0, hence the separate finiteness tests.
    if (!std::isfinite(viewWidth) || !std::isfinite(viewHeight) || viewWidth <= 0 || viewHeight <= 0)
        return std::nullopt;
    const auto regionWidth = region.size.width;
    const auto regionHeight = region.size.height;
    if (regionWidth < 1 || regionHeight < 1 || region.x < 0 || region.y < 0) return std::nullopt;
    if (region.x > largest - regionWidth || region.y > largest - regionHeight) return std::nullopt;
    // The smaller ratio lets both sides fit. A 1920 by 1080 region in a 960 by 600 view gives 0.5
    // and about 0.556, so the scale is 0.5, the picture 960 by 540, and the bars above and below
    // 30 each.
    const double scale =
        std::min(viewWidth / static_cast<double>(regionWidth), viewHeight / static_cast<double>(regionHeight));
    // A view far smaller than the region can underflow to no scale at all.
    if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
    const double width = static_cast<double>(regionWidth) * scale;
    const double height = static_cast<double>(regionHeight) * scale;
    return RemoteDisplayTransform(scale, (viewWidth - width) * 0.5, (viewHeight - height) * 0.5, width, height, region);
}

std::optional<RemoteDisplayTransform::LocalPoint> RemoteDisplayTransform::localPoint(std::int64_t pixelX,
                                                                                     std::int64_t pixelY) const {
    // The region's corner is never negative, so these differences cannot overflow.
    if (pixelX < region_.x || pixelY < region_.y) return std::nullopt;
    const auto column = pixelX - region_.x;
    const auto row = pixelY - region_.y;
    if (column >= region_.size.width || row >= region_.size.height) return std::nullopt;
    return LocalPoint{x_ + scale_ * static_cast<double>(column), y_ + scale_ * static_cast<double>(row)};
}

std::optional<RemotePointerPosition> RemoteDisplayTransform::pixel(double localX, double localY) const {
    if (!std::isfinite(localX) || !std::isfinite(localY)) return std::nullopt;
    const double column = (localX - x_) / scale_;
    // Tested before truncation, because a point just left of the picture, at column -0.4, would
    // otherwise truncate to column 0.
    if (!(column >= 0)) return std::nullopt;
    const double row = (localY - y_) / scale_;
    if (!(row >= 0)) return std::nullopt;
    // This also stops a quotient that overflowed to infinity from reaching the integer casts.
    if (!(column < static_cast<double>(region_.size.width)) || !(row < static_cast<double>(region_.size.height)))
        return std::nullopt;
    // Below the region's size, so truncated they stay inside it, and the
    // region's far edges fit in 64 bits by construction.
    return RemotePointerPosition{region_.x + static_cast<std::int64_t>(column),
                                 region_.y + static_cast<std::int64_t>(row)};
}

}  // namespace vantely
