#include "VantelyUI/Qt/RasterImageConversion.hpp"

#include <limits>

namespace vantely {

QImage qImageOf(const RasterImage& image) {
    // Qt counts a row's bytes in an int.
    constexpr auto rasterImageSideLimit = std::numeric_limits<int>::max() / 4;
    if (image.width() <= 0 || image.height() <= 0 || image.width() > rasterImageSideLimit ||
        image.height() > rasterImageSideLimit)
        return {};
    // Premultiplied RGBA rows are the form QImage reads without converting.
    const Bytes pixels = image.premultipliedRGBA();
    return QImage(pixels.data(), static_cast<int>(image.width()), static_cast<int>(image.height()),
                  static_cast<qsizetype>(image.width() * 4), QImage::Format_RGBA8888_Premultiplied)
        .copy();
}

}  // namespace vantely
