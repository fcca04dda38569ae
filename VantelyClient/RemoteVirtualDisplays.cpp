#include "VantelyClient/RemoteVirtualDisplays.hpp"

#include <algorithm>
#include <cmath>

namespace vantely {

namespace {

// The bounds of a virtual display the host creates.
constexpr double largestWidth = 3840;
constexpr double largestHeight = 2160;
constexpr std::int64_t smallestWidth = 640;
constexpr std::int64_t smallestHeight = 480;

std::int64_t roundedDownToEven(std::int64_t value) { return value - value % 2; }

}  // namespace

RemoteVirtualDisplays::RemoteVirtualDisplays(Count count, RemotePixelSize size, bool dynamicResolution,
                                             RemoteDisplayScale scale)
    : primary_{size, scale}, dynamicResolution_(dynamicResolution) {
    if (count == Count::two) secondary_ = primary_;
}

std::vector<RemoteVirtualDisplay> RemoteVirtualDisplays::displays() const {
    std::vector<RemoteVirtualDisplay> all{primary_};
    if (secondary_) all.push_back(*secondary_);
    return all;
}

bool RemoteVirtualDisplays::isValid() const {
    if (dynamicResolution_ && secondary_) return false;
    return primary_.isValid() && (!secondary_ || secondary_->isValid());
}

std::optional<RemotePixelSize> RemoteVirtualDisplays::pixelSize(double width, double height, RemoteDisplayScale scale) {
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return std::nullopt;
    const double widthFactor = largestWidth / width;
    const double heightFactor = largestHeight / height;
    const double factor = std::min({widthFactor, heightFactor, static_cast<double>(rawValue(scale))});
    // The side that sets the factor fills its bound exactly: width × (3840 /
    // width) can come out a hair below 3840, and truncating that would lose
    // two pixels (a 4269-point view would get 3838).
    const auto fitted = [factor](double side, double sideFactor, double bound) {
        return static_cast<std::int64_t>(factor == sideFactor ? bound : std::min(side * factor, bound));
    };
    const auto fittedWidth = fitted(width, widthFactor, largestWidth);
    const auto fittedHeight = fitted(height, heightFactor, largestHeight);
    return RemotePixelSize{roundedDownToEven(std::max(fittedWidth, smallestWidth)),
                           fittedHeight < smallestHeight ? smallestHeight : roundedDownToEven(fittedHeight)};
}

}  // namespace vantely
