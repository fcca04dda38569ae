/*
 * Checks the limits for building a cursor image, its equality, and the variant that carries cursor
 * changes. An image exists only if create accepts the sides, the hot spot and the byte count
 * together, so callers get an optional and must test it. The update test then wraps such an image
 * and a position, and reads both back from their alternatives.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "Platform/Core/Bytes.hpp"
#include "VantelyClient/RemoteCursorImage.hpp"
#include "VantelyClient/RemoteCursorUpdate.hpp"

namespace vantely {
namespace {

// The byte count is given apart from the sides, so that a row can make the two disagree.
struct CursorImageRow {
    const char* label;
    std::int64_t width;
    std::int64_t height;
    std::int64_t hotspotX;
    std::int64_t hotspotY;
    std::size_t byteCount;
    bool built;
};

// Sides run from 1 to 512, the hot spot must lie inside the image, and the data must hold exactly
// four bytes per pixel: 512 * 512 * 4 = 1,048,576. Checking the product alone would not do, as -1
// * -1 * 4 is also 4. The last row's product doesn't fit in 64 bits, and signed overflow is
// undefined, so the sides need their check before the multiplication.
TEST(RemoteCursorImageTests, BuiltOnlyWithinBoundsWithTheHotspotInsideAndExactBytes) {
    const CursorImageRow rows[] = {
        {"largest, hot spot in the last pixel", 512, 512, 511, 511, 1'048'576, true},
        {"smallest", 1, 1, 0, 0, 4, true},
        {"wide and flat", 512, 1, 0, 0, 2048, true},
        {"one pixel too wide", 513, 1, 0, 0, 2052, false},
        {"one pixel too high", 1, 513, 0, 0, 2052, false},
        {"width 0", 0, 1, 0, 0, 0, false},
        {"negative sides whose product has the right bytes", -1, -1, 0, 0, 4, false},
        {"hot spot x equal to the width", 16, 16, 16, 0, 1024, false},
        {"hot spot y equal to the height", 16, 16, 0, 16, 1024, false},
        {"hot spot x negative", 16, 16, -1, 0, 1024, false},
        {"hot spot y negative", 16, 16, 0, -1, 1024, false},
        {"one byte too many", 512, 512, 511, 511, 1'048'577, false},
        {"one byte too few", 512, 512, 511, 511, 1'048'575, false},
        {"smallest with three bytes", 1, 1, 0, 0, 3, false},
        {"smallest with five bytes", 1, 1, 0, 0, 5, false},
        {"sides whose product overflows", std::numeric_limits<std::int64_t>::max(), 4, 0, 0, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const Bytes pixels(row.byteCount, 0x7f);
        const auto image = RemoteCursorImage::create(row.width, row.height, row.hotspotX, row.hotspotY, pixels);
        // A mismatch here ends the whole test, not just the row, so later rows then go unchecked.
        ASSERT_EQ(image.has_value(), row.built);
        // Refused rows have no image to read.
        if (!image) continue;
        EXPECT_EQ(image->size(), (RemotePixelSize{row.width, row.height}));
        EXPECT_EQ(image->hotspot(), (RemotePointerPosition{row.hotspotX, row.hotspotY}));
        EXPECT_EQ(image->pixels(), pixels);
    }
}

TEST(RemoteCursorImageTests, EqualityComparesEveryPixelByte) {
    const Bytes pixels{1, 2, 3, 4, 5, 6, 7, 8};
    Bytes lastByteChanged = pixels;
    lastByteChanged.back() = 9;
    const auto image = RemoteCursorImage::create(2, 1, 0, 0, pixels);
    ASSERT_TRUE(image);
    EXPECT_EQ(image, RemoteCursorImage::create(2, 1, 0, 0, pixels));
    EXPECT_NE(image, RemoteCursorImage::create(2, 1, 0, 0, lastByteChanged));
    // A hot spot at x = 1 is legal for width 2, and 1 by 2 needs the same 8 bytes as 2 by 1, so
    // these two images differ from the first in hot spot or size alone.
    EXPECT_NE(image, RemoteCursorImage::create(2, 1, 1, 0, pixels));
    EXPECT_NE(image, RemoteCursorImage::create(1, 2, 0, 0, pixels));
}

TEST(RemoteCursorUpdateTests, CarriesEachCaseWithItsPayload) {
    const auto image = RemoteCursorImage::create(1, 1, 0, 0, Bytes{1, 2, 3, 4});
    ASSERT_TRUE(image);
    const auto shape = RemoteCursorUpdate::shape(*image);
    ASSERT_TRUE(std::holds_alternative<RemoteCursorUpdate::Shape>(shape.value));
    EXPECT_EQ(std::get<RemoteCursorUpdate::Shape>(shape.value).image, *image);
    const auto position = RemoteCursorUpdate::position({12, 34});
    ASSERT_TRUE(std::holds_alternative<RemoteCursorUpdate::Position>(position.value));
    EXPECT_EQ(std::get<RemoteCursorUpdate::Position>(position.value).position, (RemotePointerPosition{12, 34}));
    // These cases are recognised by their index in the variant, so inserting or moving an
    // alternative before them changes the expected 5 and 4.
    EXPECT_EQ(RemoteCursorUpdate::hidden().value.index(), 5u);
    EXPECT_EQ(RemoteCursorUpdate::fallbackArrow().value.index(), 4u);
}

}  // namespace
}  // namespace vantely
