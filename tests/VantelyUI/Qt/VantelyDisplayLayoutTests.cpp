/*
 * Checks the small picture of a monitor arrangement and the store of pictures kept for it. Monitor
 * bounds are scaled to fit 36 × 24 points, and single pixels are probed at three pixels a point,
 * by alpha alone because the picture is a black template. The store belongs to one monitor list at
 * a time and holds a picture for each selection drawn; a different list empties it. Its state
 * outlasts a test, so tests fill it themselves first or measure differences in the draw count.
 */
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyDisplayLayout.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

// Builds a monitor with a scale of 2, primary when its id is 1. Tests that care about another
// value change the field afterwards.
RemoteMonitor displayLayoutMonitor(std::uint32_t id, std::int64_t x, std::int64_t y, std::int64_t width = 1920,
                                   std::int64_t height = 1080) {
    return RemoteMonitor{id, {x, y, {width, height}}, 2, id == 1};
}

const std::vector<RemoteMonitor> displayLayoutSideBySide{displayLayoutMonitor(1, 0, 0),
                                                         displayLayoutMonitor(2, 1920, 0)};

// How many pictures a call draws.
std::uint64_t displayLayoutDrawsFor(const std::vector<RemoteMonitor>& monitors,
                                    std::optional<std::uint32_t> selection) {
    // The counter runs on through the whole process, so a call's draws are the difference around
    // it rather than the count itself.
    const auto before = VantelyDisplayLayout::drawnPictureCount();
    VantelyDisplayLayout::arrangementImage(monitors, selection);
    return VantelyDisplayLayout::drawnPictureCount() - before;
}

int displayLayoutAlpha(const QImage& image, int x, int y) { return image.pixelColor(x, y).alpha(); }

TEST(VantelyDisplayLayout, NothingDrawableGivesTheDisplaySymbolAndKeepsNothing) {
    const auto symbol =
        SymbolImage("display", textStylePointSize(VantelyTextStyle::body), SymbolWeight::regular, QColor(Qt::black))
            .render(3);
    ASSERT_FALSE(symbol.isNull()) << "the bundle lacks symbols/display.svg";
    // An empty list, and one whose monitors have a width of 0 and a height of -1. Both must end in
    // the fallback symbol.
    const std::vector<std::vector<RemoteMonitor>> undrawable{
        {},
        {displayLayoutMonitor(1, 0, 0, 0, 1080), displayLayoutMonitor(2, 0, 0, 1920, -1)},
    };
    for (const auto& monitors : undrawable) {
        SCOPED_TRACE(monitors.size());
        // Puts a picture in the store first, so that finding it empty afterwards shows the
        // undrawable list cleared it.
        VantelyDisplayLayout::arrangementImage(displayLayoutSideBySide, std::nullopt);
        ASSERT_GE(VantelyDisplayLayout::keptPictureCount(), 1U);
        // The second call shows that the symbol isn't kept either.
        for (int call = 0; call < 2; ++call) {
            EXPECT_EQ(displayLayoutDrawsFor(monitors, std::nullopt), 0U);
            EXPECT_EQ(VantelyDisplayLayout::keptPictureCount(), 0U);
        }
        EXPECT_EQ(VantelyDisplayLayout::arrangementImage(monitors, 3), symbol);
    }
}

TEST(VantelyDisplayLayout, DrawsATemplatePictureOfThirtySixByTwentyFourPointsAtThreePixelsAPoint) {
    const auto image = VantelyDisplayLayout::arrangementImage(displayLayoutSideBySide, 1);
    EXPECT_EQ(image.size(), QSize(108, 72));
    EXPECT_EQ(image.devicePixelRatio(), 3);
    bool drawn = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const auto pixel = image.pixel(x, y);
            // Joining the channels with a bitwise or gives 0 just when all three are 0, so the
            // shape lives in the alpha alone.
            EXPECT_EQ(qRed(pixel) | qGreen(pixel) | qBlue(pixel), 0) << x << "," << y;
            drawn = drawn || qAlpha(pixel) == 255;
        }
    }
    EXPECT_TRUE(drawn);
}

// One 1920 × 1080 monitor spans (1, 2.4375)–(35, 21.5625) points; its
// outline lies on (2, 3.4375)–(34, 20.5625), with a 1.2-point line.
TEST(VantelyDisplayLayout, OutlinesOneMonitorAPointInsideItsFrameAndFillsItWhenSelected) {
    // No selection fills the monitor, its own id fills it too, and an id that isn't in the list
    // leaves the outline alone. The width of 34 points scales 1080 by 34 / 1920 to 19.125, and (24
    // - 19.125) / 2 gives the top at 2.4375.
    for (const auto& [selection, filled] :
         std::vector<std::pair<std::optional<std::uint32_t>, bool>>{{std::nullopt, true}, {1, true}, {5, false}}) {
        SCOPED_TRACE(selection.value_or(0));
        const auto image = VantelyDisplayLayout::arrangementImage({displayLayoutMonitor(1, 0, 0)}, selection);
        ASSERT_EQ(image.size(), QSize(108, 72));
        // Across the middle row: outside the frame, inside the frame but
        // before the outline, the outline's line, the inside.
        EXPECT_EQ(displayLayoutAlpha(image, 1, 36), 0);
        EXPECT_EQ(displayLayoutAlpha(image, 3, 36), 0);
        EXPECT_EQ(displayLayoutAlpha(image, 5, 36), 255);
        EXPECT_EQ(displayLayoutAlpha(image, 101, 36), 255);
        EXPECT_EQ(displayLayoutAlpha(image, 104, 36), 0);
        // Down the middle column the same, top and bottom.
        EXPECT_EQ(displayLayoutAlpha(image, 54, 7), 0);
        EXPECT_EQ(displayLayoutAlpha(image, 54, 10), 255);
        EXPECT_EQ(displayLayoutAlpha(image, 54, 61), 255);
        EXPECT_EQ(displayLayoutAlpha(image, 54, 64), 0);
        EXPECT_EQ(displayLayoutAlpha(image, 54, 36), filled ? 255 : 0);
    }
}

// Side by side each is 17 × 9.5625 points, from x = 1 and x = 18, y = 7.21875;
// the outlines leave a gap from 17.6 to 18.4 points.
TEST(VantelyDisplayLayout, FillsTheSelectedMonitorOfTwoSideBySide) {
    const std::vector<std::tuple<std::optional<std::uint32_t>, bool, bool>> selections{
        {std::nullopt, true, true}, {1, true, false}, {2, false, true}, {77, false, false}};
    for (const auto& [selection, firstFilled, secondFilled] : selections) {
        SCOPED_TRACE(selection.value_or(0));
        const auto image = VantelyDisplayLayout::arrangementImage(displayLayoutSideBySide, selection);
        // Pixels 28 and 79 lie near the middles of the two monitors, at 9.5 and 26.5 points, well
        // away from the outlines.
        EXPECT_EQ(displayLayoutAlpha(image, 28, 36), firstFilled ? 255 : 0);
        EXPECT_EQ(displayLayoutAlpha(image, 79, 36), secondFilled ? 255 : 0);
        // Crosses the seam: 50 is in the first monitor's right line, 53 and 54 in the gap, 57 in
        // the second's left line. Without the inset of one point the two lines would merge.
        EXPECT_EQ(displayLayoutAlpha(image, 50, 36), 255);
        EXPECT_EQ(displayLayoutAlpha(image, 53, 36), 0);
        EXPECT_EQ(displayLayoutAlpha(image, 54, 36), 0);
        EXPECT_EQ(displayLayoutAlpha(image, 57, 36), 255);
        EXPECT_EQ(displayLayoutAlpha(image, 28, 21), 0);
        EXPECT_EQ(displayLayoutAlpha(image, 28, 24), 255);
    }
}

TEST(VantelyDisplayLayout, PlacesMonitorsRelativeToTheArrangementsTopLeft) {
    const auto negative = VantelyDisplayLayout::arrangementImage(
        {displayLayoutMonitor(1, 0, 0), displayLayoutMonitor(2, -1280, -200, 1280, 1024)}, 2);
    // The same arrangement moved by (1280, 200), so that its corner is at the origin. Equal
    // pictures show that just relative positions count.
    const auto positive = VantelyDisplayLayout::arrangementImage(
        {displayLayoutMonitor(1, 1280, 200), displayLayoutMonitor(2, 0, 0, 1280, 1024)}, 2);
    EXPECT_EQ(negative, positive);
    // The monitor left of and above the origin, filled, at (1, 5.2) points.
    EXPECT_EQ(displayLayoutAlpha(negative, 20, 33), 255);
    EXPECT_EQ(displayLayoutAlpha(negative, 75, 40), 0);
}

TEST(VantelyDisplayLayout, AMonitorTooSmallForItsOutlineDrawsNothing) {
    // The second is 0.18 points across beside the first's right edge.
    const auto image = VantelyDisplayLayout::arrangementImage(
        {displayLayoutMonitor(1, 0, 0), displayLayoutMonitor(2, 1920, 500, 10, 10)}, std::nullopt);
    for (int y = 0; y < image.height(); ++y) {
        // Taking a point off both sides of 0.18 would turn the rectangle inside out, with its left
        // edge near 35.8 points. A line drawn there would show in the columns from 105, which
        // start at 35 points, past the arrangement's right edge.
        for (int x = 105; x < image.width(); ++x) {
            EXPECT_EQ(displayLayoutAlpha(image, x, y), 0) << x << "," << y;
        }
    }
}

TEST(VantelyDisplayLayout, AKnownListAndSelectionReturnsTheKeptPictureWithoutDrawing) {
    const std::vector<RemoteMonitor> monitors{displayLayoutMonitor(1, 0, 0), displayLayoutMonitor(2, 0, 1080)};
    EXPECT_EQ(displayLayoutDrawsFor(monitors, std::nullopt), 1U);
    const auto first = VantelyDisplayLayout::arrangementImage(monitors, std::nullopt);
    // Another selection of the same list adds a picture beside the first instead of replacing it.
    EXPECT_EQ(displayLayoutDrawsFor(monitors, 2), 1U);
    EXPECT_EQ(VantelyDisplayLayout::keptPictureCount(), 2U);
    EXPECT_EQ(displayLayoutDrawsFor(monitors, std::nullopt), 0U);
    EXPECT_EQ(displayLayoutDrawsFor(monitors, 2), 0U);
    // An equal list made afresh, with a scale of -0 where the kept one had 0.
    auto equal = monitors;
    // Copies of a QImage share a cache key until one is changed, so equal keys mean this is the
    // kept picture and not an identical redraw.
    EXPECT_EQ(VantelyDisplayLayout::arrangementImage(equal, std::nullopt).cacheKey(), first.cacheKey());
    equal[0].scale = 0;
    // A scale of 0 makes this a new list, so it is drawn and kept here; -0.0 compares equal to 0
    // and must then find it.
    VantelyDisplayLayout::arrangementImage(equal, std::nullopt);
    equal[0].scale = -0.0;
    EXPECT_EQ(displayLayoutDrawsFor(equal, std::nullopt), 0U);
}

TEST(VantelyDisplayLayout, AListDifferingInAnyFieldForgetsEveryKeptPicture) {
    // Each change touches one field or the list's shape, so a comparison that overlooks one fails
    // under that name.
    const std::vector<std::pair<std::string, std::function<void(std::vector<RemoteMonitor>&)>>> changes{
        {"id", [](auto& list) { list[1].id = 9; }},
        {"x", [](auto& list) { list[1].bounds.x += 1; }},
        {"y", [](auto& list) { list[1].bounds.y -= 1; }},
        {"width", [](auto& list) { list[1].bounds.size.width += 1; }},
        {"height", [](auto& list) { list[1].bounds.size.height += 1; }},
        {"scale", [](auto& list) { list[1].scale = 1; }},
        {"isPrimary", [](auto& list) { list[1].isPrimary = !list[1].isPrimary; }},
        {"longer", [](auto& list) { list.push_back(displayLayoutMonitor(3, 0, 1080)); }},
        {"shorter", [](auto& list) { list.pop_back(); }},
        {"reordered", [](auto& list) { std::swap(list[0], list[1]); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        auto changed = displayLayoutSideBySide;
        change(changed);
        // Two pictures are kept before the change, so a count of 1 afterwards shows that both were
        // dropped and not just the one for the same selection.
        VantelyDisplayLayout::arrangementImage(displayLayoutSideBySide, 1);
        VantelyDisplayLayout::arrangementImage(displayLayoutSideBySide, 2);
        EXPECT_EQ(displayLayoutDrawsFor(changed, 1), 1U);
        EXPECT_EQ(VantelyDisplayLayout::keptPictureCount(), 1U);
        // Going back to the first list draws again, which shows that its pictures weren't set
        // aside.
        EXPECT_EQ(displayLayoutDrawsFor(displayLayoutSideBySide, 2), 1U);
    }
}

TEST(VantelyDisplayLayout, AListWithANaNScaleIsDrawnAnewEachTime) {
    auto monitors = displayLayoutSideBySide;
    // NaN is unequal even to itself, so this list can't match its own kept copy. The count must
    // still stay at 1: a new picture replaces the last instead of piling up.
    monitors[0].scale = std::numeric_limits<double>::quiet_NaN();
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(displayLayoutDrawsFor(monitors, 1), 1U);
        EXPECT_EQ(VantelyDisplayLayout::keptPictureCount(), 1U);
    }
}

TEST(VantelyDisplayLayout, Screenshot) {
    const std::vector<std::pair<std::vector<RemoteMonitor>, std::optional<std::uint32_t>>> layouts{
        {{displayLayoutMonitor(1, 0, 0)}, std::nullopt},
        {displayLayoutSideBySide, 2},
        {{displayLayoutMonitor(1, 0, 0), displayLayoutMonitor(2, -1280, -200, 1280, 1024)}, 1},
        {{displayLayoutMonitor(1, 0, 0, 1080, 1920), displayLayoutMonitor(2, 1080, 420),
          displayLayoutMonitor(3, 1080, 1500)},
         77},
    };
    // A picture is 108 × 72 pixels; margins of 18 at the sides and 12 above and below make the
    // cell 144 × 96.
    constexpr int cell = 144;
    QImage sheet(cell * static_cast<int>(layouts.size()), 96, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(246, 246, 248));
    QPainter painter(&sheet);
    for (std::size_t index = 0; index < layouts.size(); ++index) {
        // Tinted as the place showing a template picture does.
        auto picture = VantelyDisplayLayout::arrangementImage(layouts[index].first, layouts[index].second);
        // Painting detaches this copy from the kept picture, which stays black. SourceIn keeps the
        // picture's alpha and replaces its colour.
        QPainter tint(&picture);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // Given in points: the picture's ratio of 3 makes 36 × 24 cover its 108 × 72 pixels.
        tint.fillRect(QRectF(0, 0, 36, 24), VantelyTheme::accent());
        tint.end();
        // At a ratio of 1 the picture is drawn pixel for pixel; left at 3 it would shrink to 36 ×
        // 24 on the sheet.
        picture.setDevicePixelRatio(1);
        painter.drawImage(QPoint(static_cast<int>(index) * cell + 18, 12), picture);
    }
    // The painter has to let go of the sheet before it is saved.
    painter.end();
    EXPECT_TRUE(std::filesystem::exists(testing::saveScreenshot(sheet, "VantelyUI", "display-layouts")));
}

}  // namespace
}  // namespace vantely
