#pragma once

#include <cstdint>
#include <optional>

#include "VantelyClient/RemotePixelRegion.hpp"
#include "VantelyClient/RemotePointerPosition.hpp"

namespace vantely {

/// Where a remote region is drawn inside a local view: fitted with its
/// aspect ratio kept, filling the view along one axis and centred along the
/// other. Maps remote pixels to view points and back; points in the
/// letterbox bars belong to no pixel. Has no equality.
class RemoteDisplayTransform {
public:
    /// A point in view coordinates.
    struct LocalPoint {
        double x = 0;
        double y = 0;

        friend bool operator==(const LocalPoint&, const LocalPoint&) = default;
    };

    /// Nothing unless both view sides are finite and above 0, the region is
    /// at least 1 pixel on each side, its corner is not negative and its far
    /// edges fit in 64 bits.
    static std::optional<RemoteDisplayTransform> create(const RemotePixelRegion& region, double viewWidth,
                                                        double viewHeight);

    /// View units per remote pixel, the same on both axes.
    double scale() const { return scale_; }
    /// The fitted picture's left edge in the view.
    double x() const { return x_; }
    /// The fitted picture's top edge in the view.
    double y() const { return y_; }
    double width() const { return width_; }
    double height() const { return height_; }
    const RemotePixelRegion& region() const { return region_; }

    /// The view point of the top-left corner of a remote pixel; nothing for
    /// a pixel outside the region.
    std::optional<LocalPoint> localPoint(std::int64_t pixelX, std::int64_t pixelY) const;
    /// The remote pixel under a view point; nothing for a point that is not
    /// finite or lies outside the fitted picture.
    std::optional<RemotePointerPosition> pixel(double localX, double localY) const;

private:
    RemoteDisplayTransform(double scale, double x, double y, double width, double height,
                           const RemotePixelRegion& region)
        : scale_(scale), x_(x), y_(y), width_(width), height_(height), region_(region) {}

    double scale_;
    double x_;
    double y_;
    double width_;
    double height_;
    RemotePixelRegion region_;
};

}  // namespace vantely
