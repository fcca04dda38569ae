#include "VantelyClient/RemotePreviewBlackFrame.hpp"

#include <algorithm>
#include <new>

namespace vantely::RemotePreviewBlackFrame {

std::optional<bool> detect(const RasterImage& image) {
    const auto width = image.width();
    const auto height = image.height();
    if (width < 1 || height < 1 || std::max(width, height) > largestSide) return std::nullopt;
    Bytes drawn;
    try {
        drawn = image.premultipliedRGBA();
    } catch (const std::bad_alloc&) {
        // Without its drawing buffer the test has nothing to judge.
        return std::nullopt;
    }
    // Rows from the first, each from the left: red, green and blue of each
    // pixel, never its alpha.
    const std::uint8_t* const end = drawn.data() + drawn.size();
    for (const std::uint8_t* pixel = drawn.data(); pixel != end; pixel += 4)
        if (pixel[0] != 0 || pixel[1] != 0 || pixel[2] != 0) return false;
    return true;
}

}  // namespace vantely::RemotePreviewBlackFrame
