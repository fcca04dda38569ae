/*
 * Tests how RasterImage::create matches a byte count to width, height and format, and how
 * premultipliedRGBA converts each format to one layout. Two tests run tables of labelled rows, and
 * the last compares the conversion with a floating-point calculation for every pair of colour and
 * alpha.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "Platform/Core/RasterImage.hpp"

namespace vantely {
namespace {

using RasterFormat = RasterImage::PixelFormat;

struct RasterCreationRow {
    const char* label;
    std::int64_t width;
    std::int64_t height;
    RasterFormat format;
    // Given apart from the size, so a row can offer too few or too many bytes.
    std::size_t byteCount;
    bool created;
};

TEST(RasterImage, CreatesOnlyWhenTheBytesMatchTheSize) {
    // Sizes near this limit check that the byte count is not computed with a product that
    // overflows.
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    const RasterCreationRow rows[] = {
        {"2x3 straight RGBA, 24 bytes", 2, 3, RasterFormat::rgba8Straight, 24, true},
        {"2x3 premultiplied RGBA, 24 bytes", 2, 3, RasterFormat::rgba8Premultiplied, 24, true},
        {"2x3 RGB, 18 bytes", 2, 3, RasterFormat::rgb8, 18, true},
        {"2x3 grey, 6 bytes", 2, 3, RasterFormat::gray8, 6, true},
        {"2x3 RGBA, one byte short", 2, 3, RasterFormat::rgba8Straight, 23, false},
        {"2x3 RGB, one byte more", 2, 3, RasterFormat::rgb8, 19, false},
        {"2x3 grey given RGBA's count", 2, 3, RasterFormat::gray8, 24, false},
        {"0x0, no bytes", 0, 0, RasterFormat::rgba8Premultiplied, 0, true},
        {"0x5, no bytes", 0, 5, RasterFormat::rgb8, 0, true},
        {"negative width", -1, 3, RasterFormat::gray8, 0, false},
        {"negative height", 3, -1, RasterFormat::gray8, 0, false},
        {"both negative, product positive", -2, -3, RasterFormat::gray8, 6, false},
        // 2^62 × 4 wraps to 0 in 64 bits: an empty buffer must not pass.
        {"size whose RGBA count wraps to zero", std::int64_t{1} << 62, 1, RasterFormat::rgba8Straight, 0, false},
        {"grey size whose RGBA count would overflow", largest / 2, 1, RasterFormat::gray8, 0, false},
        {"height at the largest integer", 1, largest, RasterFormat::gray8, 0, false},
    };
    for (const auto& row : rows) {
        const auto image = RasterImage::create(row.width, row.height, row.format, Bytes(row.byteCount, 7));
        // Also stops the test at the first wrong outcome; rows that are rightly refused have no
        // image and are skipped on the next line.
        ASSERT_EQ(image.has_value(), row.created) << row.label;
        if (!image) continue;
        EXPECT_EQ(image->width(), row.width) << row.label;
        EXPECT_EQ(image->height(), row.height) << row.label;
        EXPECT_EQ(image->format(), row.format) << row.label;
        // Filled with 7 and not 0, so a buffer that was merely sized and zeroed would not match.
        EXPECT_EQ(image->pixels(), Bytes(row.byteCount, 7)) << row.label;
    }
}

struct RasterDrawingRow {
    const char* label;
    RasterFormat format;
    Bytes pixels;  // two pixels side by side
    Bytes drawn;
};

// In the half-alpha row 100 × 128 / 255 is 50.2 and gives 50, while 1 × 128 / 255 is 0.502 and
// gives 1. With alpha 127 the same colour comes to 0.498 and gives 0, so the row tells rounding
// from cutting off. Alpha itself is never changed.
TEST(RasterImage, DrawsEveryFormatAsPremultipliedRGBA) {
    const RasterDrawingRow rows[] = {
        {"premultiplied RGBA copied as it is",
         RasterFormat::rgba8Premultiplied,
         {10, 20, 30, 40, 0, 0, 0, 0},
         {10, 20, 30, 40, 0, 0, 0, 0}},
        {"straight RGBA opaque unchanged",
         RasterFormat::rgba8Straight,
         {10, 20, 30, 255, 255, 255, 255, 255},
         {10, 20, 30, 255, 255, 255, 255, 255}},
        {"straight RGBA transparent becomes zero colour",
         RasterFormat::rgba8Straight,
         {255, 128, 1, 0, 9, 9, 9, 0},
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"straight RGBA half alpha halves colour, rounded",
         RasterFormat::rgba8Straight,
         {255, 100, 1, 128, 1, 1, 1, 127},
         {128, 50, 1, 128, 0, 0, 0, 127}},
        {"RGB made opaque", RasterFormat::rgb8, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
        {"grey spread over the three colours, opaque",
         RasterFormat::gray8,
         {0, 200},
         {0, 0, 0, 255, 200, 200, 200, 255}},
    };
    for (const auto& row : rows) {
        const auto image = RasterImage::create(2, 1, row.format, row.pixels);
        ASSERT_TRUE(image) << row.label;
        EXPECT_EQ(image->premultipliedRGBA(), row.drawn) << row.label;
    }
}

// Every colour at every alpha: the product rounded to the nearest value.
TEST(RasterImage, PremultipliesEveryPairToTheNearestValue) {
    Bytes pixels;
    Bytes expected;
    for (int alpha = 0; alpha < 256; ++alpha)
        for (int colour = 0; colour < 256; ++colour) {
            // No product falls exactly halfway between two values, because 255 is odd, so the way
            // lround treats ties has no effect on the expected result.
            const auto rounded = static_cast<std::uint8_t>(std::lround(colour * alpha / 255.0));
            // Only the first colour varies; the other two stay 0 and must come out as 0.
            pixels.insert(pixels.end(), {static_cast<std::uint8_t>(colour), 0, 0, static_cast<std::uint8_t>(alpha)});
            expected.insert(expected.end(), {rounded, 0, 0, static_cast<std::uint8_t>(alpha)});
        }
    // One row for each alpha and one column for each colour: 65,536 pixels, 262,144 bytes. In a
    // mismatch at byte i, i / 1024 is the alpha and i % 1024 / 4 the colour.
    const auto image = RasterImage::create(256, 256, RasterFormat::rgba8Straight, pixels);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->premultipliedRGBA(), expected);
}

}  // namespace
}  // namespace vantely
