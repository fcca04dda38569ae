/*
 * Checks how a region of the remote desktop is fitted into a view and how points are converted
 * between the two. create() picks one scale for both axes and centres the picture, or returns
 * nothing for unusable input. pixel() then goes from view to desktop and localPoint() from desktop
 * to view, both using that scale, the picture's origin and the region's corner. Points outside the
 * picture or the region give nothing; they are not clamped to the nearest edge.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "VantelyClient/RemoteDisplayTransform.hpp"

namespace vantely {
namespace {

constexpr double transformNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double transformInfinity = std::numeric_limits<double>::infinity();
constexpr auto transformLargest = std::numeric_limits<std::int64_t>::max();

// When "built" is false the five numbers after it are unused fillers, since the test goes on to
// the next row.
struct TransformFitRow {
    const char* label;
    RemotePixelRegion region;
    double viewWidth;
    double viewHeight;
    bool built;
    double scale, x, y, width, height;
};

// The scale is the smaller of the two side ratios. For 1920×1080 in 960×1080 these are 0.5 and 1,
// so the picture is 960×540 and the spare height of 540 is split into bars of 270. In 2000×540 the
// spare width is 2000 - 960 = 1040, which puts x at 520. A region may end at the 64-bit limit but
// not past it, and a scale that underflows to 0 is refused.
TEST(RemoteDisplayTransformTests, FitsTheRegionCentredWithItsAspectRatio) {
    const TransformFitRow rows[] = {
        {"narrow view: bars above and below", {0, 0, {1920, 1080}}, 960, 1080, true, 0.5, 0, 270, 960, 540},
        {"wide view: bars left and right", {0, 0, {1920, 1080}}, 2000, 540, true, 0.5, 520, 0, 960, 540},
        {"exact fit, enlarged", {100, 50, {800, 600}}, 1600, 1200, true, 2, 0, 0, 1600, 1200},
        {"view width 0", {0, 0, {1920, 1080}}, 0, 1080, false, 0, 0, 0, 0, 0},
        {"view width negative", {0, 0, {1920, 1080}}, -960, 1080, false, 0, 0, 0, 0, 0},
        {"view width NaN", {0, 0, {1920, 1080}}, transformNaN, 1080, false, 0, 0, 0, 0, 0},
        {"view height infinite", {0, 0, {1920, 1080}}, 960, transformInfinity, false, 0, 0, 0, 0, 0},
        {"region width 0", {0, 0, {0, 1080}}, 960, 1080, false, 0, 0, 0, 0, 0},
        {"region x negative", {-1, 0, {1920, 1080}}, 960, 1080, false, 0, 0, 0, 0, 0},
        {"region y negative", {0, -1, {1920, 1080}}, 960, 1080, false, 0, 0, 0, 0, 0},
        {"region ending at the 64-bit limit", {transformLargest - 10, 0, {10, 10}}, 10, 10, true, 1, 0, 0, 10, 10},
        {"region ending past the 64-bit limit", {transformLargest - 9, 0, {10, 10}}, 10, 10, false, 0, 0, 0, 0, 0},
        {"scale too small for a double", {0, 0, {transformLargest, 1}}, 5e-324, 1, false, 0, 0, 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto transform = RemoteDisplayTransform::create(row.region, row.viewWidth, row.viewHeight);
        ASSERT_EQ(transform.has_value(), row.built);
        if (!transform) continue;
        // Compared with a tolerance of a few rounding steps, because these values come out of
        // floating-point division.
        EXPECT_DOUBLE_EQ(transform->scale(), row.scale);
        EXPECT_DOUBLE_EQ(transform->x(), row.x);
        EXPECT_DOUBLE_EQ(transform->y(), row.y);
        EXPECT_DOUBLE_EQ(transform->width(), row.width);
        EXPECT_DOUBLE_EQ(transform->height(), row.height);
        EXPECT_EQ(transform->region(), row.region);
    }
}

// An empty expectation means the point lies outside the picture.
struct TransformPixelRow {
    const char* label;
    double localX;
    double localY;
    std::optional<RemotePointerPosition> expected;
};

TEST(RemoteDisplayTransformTests, MapsViewPointsInsideThePictureToPixels) {
    // 1920×1080 in a 960×1080 view: scale 0.5, picture 960×540 at (0, 270).
    const auto transform = RemoteDisplayTransform::create({0, 0, {1920, 1080}}, 960, 1080);
    ASSERT_TRUE(transform);
    const TransformPixelRow rows[] = {
        {"top bar, just above the picture", 0, 269, std::nullopt},
        {"top-left corner of the picture", 0, 270, RemotePointerPosition{0, 0}},
        {"just inside the bottom-right corner", 959.9, 809.9, RemotePointerPosition{1919, 1079}},
        {"bottom edge of the picture", 0, 810, std::nullopt},
        {"right edge of the picture", 960, 300, std::nullopt},
        {"left of the view", -0.1, 300, std::nullopt},
        {"x NaN", transformNaN, 300, std::nullopt},
        {"y infinite", 10, transformInfinity, std::nullopt},
        {"far beyond the picture", 1e308, 1e308, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(transform->pixel(row.localX, row.localY), row.expected);
    }
}

// Results are desktop coordinates, not offsets within the region, so the corner is added back:
// 700.75 - 600 = 100.75 is cut to 100 and gives 100 + 100 = 200, and 20.5 gives 20 + 50 = 70.
TEST(RemoteDisplayTransformTests, PixelsOfAnOffsetRegionKeepTheRegionCorner) {
    // 800×600 from (100, 50) in a 2000×600 view: scale 1, picture at (600, 0).
    const auto transform = RemoteDisplayTransform::create({100, 50, {800, 600}}, 2000, 600);
    ASSERT_TRUE(transform);
    const TransformPixelRow rows[] = {
        {"left bar", 599.5, 10, std::nullopt},
        {"top-left corner", 600, 0, RemotePointerPosition{100, 50}},
        {"inside, fractions truncated", 700.75, 20.5, RemotePointerPosition{200, 70}},
        {"last pixel", 1399.99, 599.99, RemotePointerPosition{899, 649}},
        {"right bar", 1400, 10, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(transform->pixel(row.localX, row.localY), row.expected);
    }
}

// The pixel is given in desktop coordinates, the same ones the region's corner uses.
struct TransformLocalPointRow {
    const char* label;
    std::int64_t pixelX;
    std::int64_t pixelY;
    std::optional<RemoteDisplayTransform::LocalPoint> expected;
};

// Pixel 899 lies 799 past the left side, so x is 799 × 0.5 = 399.5; row 649 gives 599 × 0.5 + 150
// = 449.5. Pixels 900 and 650 are one past the end and give nothing. The extreme rows matter
// because subtracting 100 from the smallest 64-bit value would overflow.
TEST(RemoteDisplayTransformTests, MapsRegionPixelsToTheirTopLeftCornerInTheView) {
    // 800×600 from (100, 50) in a 400×600 view: scale 0.5, picture 400×300 at (0, 150).
    const auto transform = RemoteDisplayTransform::create({100, 50, {800, 600}}, 400, 600);
    ASSERT_TRUE(transform);
    const TransformLocalPointRow rows[] = {
        {"region corner", 100, 50, RemoteDisplayTransform::LocalPoint{0, 150}},
        {"last pixel", 899, 649, RemoteDisplayTransform::LocalPoint{399.5, 449.5}},
        {"left of the region", 99, 50, std::nullopt},
        {"above the region", 100, 49, std::nullopt},
        {"right of the region", 900, 50, std::nullopt},
        {"below the region", 100, 650, std::nullopt},
        {"most negative pixel", std::numeric_limits<std::int64_t>::min(), 50, std::nullopt},
        {"largest pixel", transformLargest, transformLargest, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(transform->localPoint(row.pixelX, row.pixelY), row.expected);
    }
}

}  // namespace
}  // namespace vantely
