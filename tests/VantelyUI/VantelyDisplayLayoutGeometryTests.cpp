/*
 * Checks how an arrangement of monitors in desktop coordinates is scaled and centred into tiles on
 * a small canvas, and how a tile's frame is inset for its outline. The parameterized test compares
 * exact frames for typical arrangements. The tests after it cover input that gives no tiles, the
 * filling of tiles by selection, and coordinates at the limits of 64-bit integers. The last two
 * take the rectangle's inset by itself, including sizes too small to leave anything.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "VantelyUI/VantelyDisplayLayoutGeometry.hpp"

namespace vantely {
namespace {

// The tests vary just the id and the rectangle. The third member stays 2, and the last is true for
// the monitor with id 1.
RemoteMonitor displayGeometryMonitor(std::uint32_t id, std::int64_t x, std::int64_t y, std::int64_t width,
                                     std::int64_t height) {
    return RemoteMonitor{id, {x, y, {width, height}}, 2, id == 1};
}

void expectDisplayGeometryRect(const VantelyDisplayLayoutRect& actual, const VantelyDisplayLayoutRect& expected) {
    // Frames are products of scales such as 34/1920, which binary floating point can't hold
    // exactly, so the comparison allows a tiny difference.
    constexpr double tolerance = 1e-9;
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.width, expected.width, tolerance);
    EXPECT_NEAR(actual.height, expected.height, tolerance);
}

struct DisplayGeometryPlacementCase {
    // Becomes the last part of the test's name, so it has to be unique in the suite and made of
    // characters that GoogleTest accepts in a name.
    std::string name;
    std::vector<RemoteMonitor> monitors;
    // Holds one frame for each monitor that gets a tile, in the order of the monitors. Monitors
    // without a size are missing here: degenerateLeftOut has three monitors and one frame, and
    // that frame equals the one in the case "one" because the far positions of the other two don't
    // stretch the span.
    std::vector<VantelyDisplayLayoutRect> frames;
};

class VantelyDisplayLayoutPlacement : public ::testing::TestWithParam<DisplayGeometryPlacementCase> {};

// The smaller of the two scales, by width and by height, is used for both directions, and the rest
// of the space is split evenly. For one 1920 × 1080 monitor the height becomes 1080 × 34/1920 =
// 19.125, which leaves (24 - 19.125) / 2 = 2.4375 above it. Only relative positions count, so
// negativeOrigin and shiftedLikeNegative, which differ by a shift of (1280, 200), expect the same
// frames.
TEST_P(VantelyDisplayLayoutPlacement, FitsTheArrangementCentredInTheCanvas) {
    const auto& placement = GetParam();
    const auto tiles = VantelyDisplayLayoutGeometry::tiles(placement.monitors, std::nullopt);
    // Fatal, because the loop reads both lists with one index.
    ASSERT_EQ(tiles.size(), placement.frames.size());
    for (std::size_t index = 0; index < tiles.size(); ++index) {
        SCOPED_TRACE(index);
        expectDisplayGeometryRect(tiles[index].frame, placement.frames[index]);
    }
}

// s = 34/1920 for one landscape monitor, 34/3840 for two side by side,
// 22/1920 for one portrait monitor; 34/3200 for the arrangement left of and
// above the origin, whose span is 3200 × 1280 from (-1280, -200).
INSTANTIATE_TEST_SUITE_P(
    Arrangements, VantelyDisplayLayoutPlacement,
    ::testing::Values(
        DisplayGeometryPlacementCase{"one", {displayGeometryMonitor(1, 0, 0, 1920, 1080)}, {{1, 2.4375, 34, 19.125}}},
        DisplayGeometryPlacementCase{
            "sideBySide",
            {displayGeometryMonitor(1, 0, 0, 1920, 1080), displayGeometryMonitor(2, 1920, 0, 1920, 1080)},
            {{1, 7.21875, 17, 9.5625}, {18, 7.21875, 17, 9.5625}}},
        DisplayGeometryPlacementCase{
            "portrait", {displayGeometryMonitor(1, 500, 700, 1080, 1920)}, {{11.8125, 1, 12.375, 22}}},
        DisplayGeometryPlacementCase{
            "negativeOrigin",
            {displayGeometryMonitor(1, 0, 0, 1920, 1080), displayGeometryMonitor(2, -1280, -200, 1280, 1024)},
            {{14.6, 7.325, 20.4, 11.475}, {1, 5.2, 13.6, 10.88}}},
        DisplayGeometryPlacementCase{
            "shiftedLikeNegative",
            {displayGeometryMonitor(1, 1280, 200, 1920, 1080), displayGeometryMonitor(2, 0, 0, 1280, 1024)},
            {{14.6, 7.325, 20.4, 11.475}, {1, 5.2, 13.6, 10.88}}},
        DisplayGeometryPlacementCase{
            "degenerateLeftOut",
            {displayGeometryMonitor(7, -5000, -5000, 0, 1080), displayGeometryMonitor(1, 0, 0, 1920, 1080),
             displayGeometryMonitor(8, 9000, 9000, 1920, -1)},
            {{1, 2.4375, 34, 19.125}}}),
    [](const auto& info) { return info.param.name; });

// One side below a pixel is enough to drop a monitor, whatever the other side is. Zero and
// negative sizes count alike, down to the lowest 64-bit value.
TEST(VantelyDisplayLayoutGeometry, NoMonitorAtLeastAPixelLargeGivesNoTiles) {
    for (const auto& monitors : std::vector<std::vector<RemoteMonitor>>{
             {},
             {displayGeometryMonitor(1, 0, 0, 0, 1080)},
             {displayGeometryMonitor(1, 0, 0, 1920, 0), displayGeometryMonitor(2, 0, 0, -1920, -1080)},
             {displayGeometryMonitor(1, 0, 0, std::numeric_limits<std::int64_t>::min(), 1)},
         }) {
        EXPECT_TRUE(VantelyDisplayLayoutGeometry::tiles(monitors, std::nullopt).empty()) << monitors.size();
    }
}

// No selection and a selection that matches nothing are different: nullopt fills both tiles, while
// the id 5, which no monitor has, fills neither. The tiles keep the monitors' ids and order in
// either case.
TEST(VantelyDisplayLayoutGeometry, FillsTheSelectedMonitorOrEveryMonitorWithoutSelection) {
    const std::vector<RemoteMonitor> monitors{displayGeometryMonitor(4, 0, 0, 1920, 1080),
                                              displayGeometryMonitor(9, 1920, 0, 800, 600)};
    const std::vector<std::pair<std::optional<std::uint32_t>, std::vector<bool>>> selections{
        {std::nullopt, {true, true}},
        {4, {true, false}},
        {9, {false, true}},
        {5, {false, false}},
    };
    for (const auto& [selection, filled] : selections) {
        const auto tiles = VantelyDisplayLayoutGeometry::tiles(monitors, selection);
        ASSERT_EQ(tiles.size(), 2U);
        EXPECT_EQ(tiles[0].id, 4U);
        EXPECT_EQ(tiles[1].id, 9U);
        EXPECT_EQ(tiles[0].filled, filled[0]) << selection.value_or(0);
        EXPECT_EQ(tiles[1].filled, filled[1]) << selection.value_or(0);
    }
}

// The second monitor starts at the highest 64-bit value and is as wide again, so its right edge
// doesn't fit in a 64-bit integer, and the span of the two is larger still. Edges and spans
// therefore can't be worked out in that type. The span is about 3 × 2^63 wide and 2^64 high, so
// the height limits the scale and the arrangement reaches the margins above and below.
TEST(VantelyDisplayLayoutGeometry, ExtremeDesktopPositionsStayFiniteAndInsideTheCanvas) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    const std::vector<RemoteMonitor> monitors{displayGeometryMonitor(1, lowest, lowest, highest, highest),
                                              displayGeometryMonitor(2, highest, highest, highest, 1)};
    const auto tiles = VantelyDisplayLayoutGeometry::tiles(monitors, std::nullopt);
    ASSERT_EQ(tiles.size(), 2U);
    for (const auto& tile : tiles) {
        EXPECT_TRUE(std::isfinite(tile.frame.x) && std::isfinite(tile.frame.y));
        // A tile may lie exactly on the one-point margin, so the bounds leave room for rounding.
        EXPECT_GE(tile.frame.x, 1 - 1e-9);
        EXPECT_GE(tile.frame.y, 1 - 1e-9);
        EXPECT_LE(tile.frame.x + tile.frame.width, VantelyDisplayLayoutGeometry::canvasWidth - 1 + 1e-9);
        EXPECT_LE(tile.frame.y + tile.frame.height, VantelyDisplayLayoutGeometry::canvasHeight - 1 + 1e-9);
    }
}

// The inset moves the origin in by one point and takes two off each side length, one for each
// edge: 34 becomes 32 and 19.125 becomes 17.125.
TEST(VantelyDisplayLayoutRect, TheOutlineLiesAPointInsideTheFrame) {
    const auto outline = VantelyDisplayLayoutRect{1, 2.4375, 34, 19.125}.inset(1);
    ASSERT_TRUE(outline.has_value());
    expectDisplayGeometryRect(*outline, {2, 3.4375, 32, 17.125});
}

TEST(VantelyDisplayLayoutRect, AFrameTwoPointsOrLessAcrossLeavesNoOutline) {
    // A side of 2 leaves exactly 0 and a side of 1.5 leaves -0.5, and both count as no outline.
    // The NaN height has to be refused too; since every ordered comparison with NaN is false, a
    // check that merely looks for a remainder of zero or less would let it through.
    for (const auto& frame : std::vector<VantelyDisplayLayoutRect>{
             {5, 5, 2, 10}, {5, 5, 10, 2}, {5, 5, 1.5, 1.5}, {5, 5, 10, std::nan("")}}) {
        EXPECT_FALSE(frame.inset(1).has_value()) << frame.width << " x " << frame.height;
    }
    // A remainder of 0.01 is enough for an outline. The extra parentheses keep the preprocessor
    // from splitting the macro's argument at the commas inside the braces.
    EXPECT_TRUE((VantelyDisplayLayoutRect{5, 5, 2.01, 2.01}.inset(1).has_value()));
}

}  // namespace
}  // namespace vantely
