#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "VantelyUI/Qt/CursorOverlayView.hpp"
#include "tests/VantelyUI/Qt/CursorHostTesting.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

using testing::CursorGeometryCase;

class CursorSurfaceHostGeometry : public ::testing::TestWithParam<CursorGeometryCase> {};

// Backing scale 1: the offscreen platform's own.
TEST_P(CursorSurfaceHostGeometry, PlacesTheHotspotOnThePointer) { testing::expectCursorGeometry(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Rows, CursorSurfaceHostGeometry,
    ::testing::Values(
        // Zoomed to 0.25, but never below one device pixel per cursor pixel:
        // x = 25 − 4, top = 50 − 4, y = 270 − 46 − 32.
        CursorGeometryCase{"quarterZoomKeepsOnePixelPerPixel", {480, 270}, {0, 0, {1920, 1080}}, std::nullopt,
                           std::nullopt, {32, 32}, {4, 4}, {100, 200}, {0, 0, 480, 270}, 1.0, {21, 192, 32, 32}},
        // A 2560-pixel capture in 960 points floors the scale at 0.375; the
        // zoom of 0.5 is larger.
        CursorGeometryCase{"captureViewportBelowTheZoom", {960, 540}, {0, 0, {1920, 1080}}, RemotePixelSize{2560, 1440},
                           std::nullopt, {32, 32}, {4, 4}, {100, 200}, {0, 0, 960, 540}, 0.5, {48, 426, 16, 16}},
        // The captured pixels, not the device's, bound the scale from below.
        CursorGeometryCase{"captureViewportAllowsShrinking", {480, 270}, {0, 0, {1920, 1080}},
                           RemotePixelSize{2560, 1440}, std::nullopt, {32, 32}, {4, 4}, {100, 200}, {0, 0, 480, 270},
                           0.25, {24, 213, 8, 8}},
        CursorGeometryCase{"explicitScaleWins", {480, 270}, {0, 0, {1920, 1080}}, std::nullopt, 2.0, {32, 32}, {4, 4},
                           {100, 200}, {0, 0, 480, 270}, 0.5, {23, 206, 16, 16}},
        // Pillar-boxed and showing a region away from the desktop's corner.
        CursorGeometryCase{"offsetRegionInAWideHost", {1280, 540}, {960, 540, {960, 540}}, std::nullopt, std::nullopt,
                           {16, 16}, {0, 0}, {1000, 600}, {160, 0, 960, 540}, 1.0, {40, 464, 16, 16}}),
    [](const auto& info) { return info.param.name; });

TEST(CursorSurfaceHostGeometry, EmptyHostHidesTheCursorUntilItHasRoom) {
    testing::CursorHostRig rig(CursorArtworkSource::remote, {0, 0});
    rig.bind();
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::shape(testing::solidCursorBitmap(8, 8, 0, 0))));
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::position({10, 10})));
    EXPECT_TRUE(rig.host->isCursorHidden());
    rig.host->resize(192, 108);
    EXPECT_FALSE(rig.host->isCursorHidden());
}

TEST(CursorSurfaceHostGeometry, DrawsTheCursorWhereItsFrameSays) {
    const QColor content(30, 60, 200);
    testing::CursorHostRig rig(CursorArtworkSource::remote, {480, 300}, content);
    rig.bind();
    // Two colours, so a flipped picture would show: the top half red, the bottom green.
    Bytes pixels;
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column) {
            const Bytes pixel = row < 8 ? Bytes{220, 20, 20, 255} : Bytes{20, 200, 40, 255};
            pixels.insert(pixels.end(), pixel.begin(), pixel.end());
        }
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::shape(*RemoteCursorImage::create(16, 16, 0, 0, std::move(pixels)))));
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::position({400, 600})));
    ASSERT_FALSE(rig.host->isCursorHidden());

    const QImage picture = rig.host->grab().toImage();
    testing::saveScreenshot(*rig.host, "VantelyUI", "cursor-surface-host");
    const auto frame = rig.host->cursorFrameInOverlay();
    const double top = rig.host->height() - frame.y() - frame.height();
    // 480 × 270 picture, letterboxed by 15 points; the cursor at (100, 165) from the top left.
    EXPECT_EQ(QPointF(frame.x(), top), QPointF(100, 165));
    EXPECT_EQ(picture.pixelColor(int(frame.x()) + 8, int(top) + 4), QColor(220, 20, 20));
    EXPECT_EQ(picture.pixelColor(int(frame.x()) + 8, int(top) + 12), QColor(20, 200, 40));
    EXPECT_EQ(picture.pixelColor(int(frame.x()) - 1, int(top) + 4), content);
    EXPECT_EQ(picture.pixelColor(int(frame.x()) + 8, int(top) + 16), content);
}

TEST(CursorSurfaceHostGeometry, ClipsTheCursorToThePicture) {
    const QColor content(30, 60, 200);
    testing::CursorHostRig rig(CursorArtworkSource::remote, {480, 300}, content);
    rig.bind();
    // Hotspot at the bottom right, pointer at the top-left pixel: the cursor
    // reaches into the letterbox bar above the picture and is cut there.
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::shape(testing::solidCursorBitmap(16, 16, 15, 15))));
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::position({0, 0})));
    ASSERT_FALSE(rig.host->isCursorHidden());
    const QImage picture = rig.host->grab().toImage();
    EXPECT_EQ(picture.pixelColor(0, 15), QColor(220, 20, 20));
    EXPECT_EQ(picture.pixelColor(0, 14), content);
}

}  // namespace
}  // namespace vantely
