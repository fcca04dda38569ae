/*
 * Builds pictures whose byte count is known to match their size and format, and converts them to
 * premultiplied RGBA. The conversion does no bounds checks of its own: it relies on create having
 * refused sizes that overflow and buffers of the wrong length.
 */
#include "Platform/Core/RasterImage.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace vantely {

namespace {

constexpr std::int64_t rgbaBytesPerPixel = 4;

/// round(colour × alpha / 255) without division; exact for every pair of
/// 8-bit values, and never a tie, since 255 is odd.
std::uint8_t premultipliedChannel(std::uint8_t colour, std::uint8_t alpha) {
    // Adding 128 rounds to nearest, and adding product >> 8 corrects for dividing by 256 instead
    // of 255. For 255 and 255 the product is 65153; the correction of 254 makes it 65407, which
    // gives 255, where 65153 >> 8 alone would give 254.
    const unsigned product = unsigned{colour} * alpha + 128;
    return static_cast<std::uint8_t>((product + (product >> 8)) >> 8);
}

}  // namespace

std::optional<RasterImage> RasterImage::create(std::int64_t width, std::int64_t height, PixelFormat format,
                                               Bytes pixels) {
    // Must come first: the overflow test below holds only for sides that are not negative. It
    // skips a height of 0, by which it could not divide.
    if (width < 0 || height < 0) return std::nullopt;
    // Bounded by the widest form, RGBA, so every count below fits.
    if (height != 0 && width > std::numeric_limits<std::int64_t>::max() / rgbaBytesPerPixel / height)
        return std::nullopt;
    if (pixels.size() != static_cast<std::uint64_t>(width * height * bytesPerPixel(format))) return std::nullopt;
    return RasterImage(width, height, format, std::move(pixels));
}

Bytes RasterImage::premultipliedRGBA() const {
    // Cannot overflow, even times 4, because create bounded the size for RGBA.
    const auto pixelCount = static_cast<std::size_t>(width_ * height_);
    Bytes drawn(pixelCount * rgbaBytesPerPixel, 0);
    const std::uint8_t* from = pixels_.data();
    std::uint8_t* to = drawn.data();
    // One loop per format, so no pixel pays for choosing its format.
    switch (format_) {
    case PixelFormat::rgba8Premultiplied: std::copy(pixels_.begin(), pixels_.end(), drawn.begin()); break;
    // Alpha is copied as it is; only the colours are scaled by it.
    case PixelFormat::rgba8Straight:
        for (std::size_t pixel = 0; pixel < pixelCount; ++pixel, from += 4, to += rgbaBytesPerPixel) {
            to[0] = premultipliedChannel(from[0], from[3]);
            to[1] = premultipliedChannel(from[1], from[3]);
            to[2] = premultipliedChannel(from[2], from[3]);
            to[3] = from[3];
        }
        break;
    // The source advances 3 bytes a pixel and the target 4, the added byte being the opaque alpha.
    case PixelFormat::rgb8:
        for (std::size_t pixel = 0; pixel < pixelCount; ++pixel, from += 3, to += rgbaBytesPerPixel) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
        break;
    case PixelFormat::gray8:
        for (std::size_t pixel = 0; pixel < pixelCount; ++pixel, from += 1, to += rgbaBytesPerPixel) {
            to[0] = to[1] = to[2] = from[0];
            to[3] = 255;
        }
        break;
    }
    return drawn;
}

}  // namespace vantely
