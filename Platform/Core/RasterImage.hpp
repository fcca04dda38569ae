#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// A picture held in memory, independent of any toolkit: rows from the top,
/// pixels from the left, rows packed with no gap between them, 8 bits a
/// channel in device RGB. A toolkit's image is adapted to it by copying.
class RasterImage {
public:
    /// How one pixel is laid out: red, green, blue, alpha with colour not yet
    /// multiplied by alpha; the same with colour already multiplied; red,
    /// green, blue, opaque; one grey value, opaque.
    VANTELY_NESTED_ENUM(PixelFormat, rgba8Straight, rgba8Premultiplied, rgb8, gray8);

    static constexpr std::int64_t bytesPerPixel(PixelFormat format) {
        switch (format) {
        case PixelFormat::rgba8Straight:
        case PixelFormat::rgba8Premultiplied: return 4;
        case PixelFormat::rgb8: return 3;
        case PixelFormat::gray8: return 1;
        }
        return 4;
    }

    /// Nothing for a negative side, a byte count other than width × height ×
    /// the format's bytes per pixel, or a size whose premultiplied RGBA form
    /// would not fit a 64-bit count. A side of 0 is an empty picture.
    static std::optional<RasterImage> create(std::int64_t width, std::int64_t height, PixelFormat format, Bytes pixels);

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    PixelFormat format() const { return format_; }
    const Bytes& pixels() const { return pixels_; }

    /// The picture drawn into a zero-filled buffer of width × height × 4
    /// bytes: red, green, blue, alpha with colour multiplied by alpha (rounded
    /// to the nearest value), opaque formats given alpha 255.
    Bytes premultipliedRGBA() const;

private:
    RasterImage(std::int64_t width, std::int64_t height, PixelFormat format, Bytes pixels)
        : width_(width), height_(height), format_(format), pixels_(std::move(pixels)) {}

    std::int64_t width_;
    std::int64_t height_;
    PixelFormat format_;
    Bytes pixels_;
};

}  // namespace vantely
