#include "VantelyClient/RemoteCursorImage.hpp"

#include <ostream>

namespace vantely {

namespace {

// The largest cursor side a viewer draws.
constexpr std::int64_t largestSide = 512;
constexpr std::int64_t bytesPerPixel = 4;

}  // namespace

std::optional<RemoteCursorImage> RemoteCursorImage::create(std::int64_t width, std::int64_t height,
                                                           std::int64_t hotspotX, std::int64_t hotspotY, Bytes pixels) {
    if (width < 1 || width > largestSide || height < 1 || height > largestSide) return std::nullopt;
    if (hotspotX < 0 || hotspotY < 0 || hotspotX >= width || hotspotY >= height) return std::nullopt;
    // The sides are bounded above, so the product cannot overflow.
    if (pixels.size() != static_cast<std::size_t>(width * height * bytesPerPixel)) return std::nullopt;
    return RemoteCursorImage({width, height}, {hotspotX, hotspotY}, std::move(pixels));
}

VANTELY_DEFINE_REDACTED_PRINTERS(RemoteCursorImage)

}  // namespace vantely
