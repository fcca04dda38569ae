/*
 * Checks how the preview desktop view fits a remote region into its own size, words its label and
 * paints the result. Most tests set a size and a region and read the two layer descriptions back.
 * One grabs the widget and samples pixels, and the last shows the view inside a running preview
 * session, where a cursor is added by the surface around it.
 */
#include <gtest/gtest.h>

#include <QtGui/QColor>
#include <QtGui/QImage>

#include <string>

#include "VantelyClient/RemoteCursorUpdate.hpp"
#include "VantelyUI/Qt/PreviewCursorImages.hpp"
#include "VantelyUI/Qt/PreviewDesktopPlatformView.hpp"
#include "VantelyUI/Qt/RemoteDesktopSurface.hpp"
#include "tests/VantelyUI/Qt/PreviewExperienceTesting.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

// Returns the label as UTF-8, so the expected literals with a middle dot and a multiplication sign
// are compared byte by byte.
std::string previewViewLabel(const PreviewDesktopPlatformView& view) { return view.labelLayer().string.toStdString(); }

TEST(PreviewDesktopPlatformView, StartsBlackWithAHiddenDesktopNamingTheDefaultRegion) {
    PreviewDesktopPlatformView view;
    // The default region is named without its origin. The same region set explicitly adds "(0,
    // 0)", as the next test expects.
    EXPECT_EQ(previewViewLabel(view), "Preview desktop \u00B7 1280 \u00D7 720");
    EXPECT_TRUE(view.desktopLayer().hidden);
    EXPECT_EQ(view.region(), (RemotePixelRegion{0, 0, {1280, 720}}));
    EXPECT_EQ(view.labelLayer().fontSize, 18);
    EXPECT_EQ(view.labelLayer().foreground, QColor(Qt::white));
    // In these unit coordinates y 0 is the bottom edge, so the first colour lies at the bottom,
    // where the painting test samples it.
    EXPECT_EQ(view.desktopLayer().startPoint, QPointF(0.5, 0));
    EXPECT_EQ(view.desktopLayer().endPoint, QPointF(0.5, 1));
}

TEST(PreviewDesktopPlatformView, FitsTheRegionWithALabelStripAcrossItsMiddle) {
    struct Row {
        std::string name;
        QSize viewSize;
        RemotePixelRegion region;
        std::string label;
        // In view coordinates, scaled by the smaller ratio and centred. The square fits 640 by 360
        // at 360/1024, giving 360 by 360 with x = (640 - 360) / 2 = 140. In the 20 high view the
        // scale is 20/720 = 1/36, so the width is 1280/36.
        QRectF desktopFrame;
        // Relative to the desktop frame, which is why x is 0 even for the square that starts at
        // 140. The strip is 30 high with y = (360 - 30) / 2 = 165. In the 20 high view the same
        // sum gives -5, and the expected y is 0 with the height kept at 30.
        QRectF labelFrame;
    };
    const std::vector<Row> rows = {
        {"the first display", {640, 360}, {0, 0, {1280, 720}}, "Preview desktop \u00B7 1280 \u00D7 720 \u00B7 (0, 0)",
         {0, 0, 640, 360}, {0, 165, 640, 30}},
        {"monitor 20, a square", {640, 360}, {1280, 0, {1024, 1024}},
         "Preview desktop \u00B7 1024 \u00D7 1024 \u00B7 (1280, 0)", {140, 0, 360, 360}, {0, 165, 360, 30}},
        {"shorter than the strip", {320, 20}, {0, 0, {1280, 720}},
         "Preview desktop \u00B7 1280 \u00D7 720 \u00B7 (0, 0)", {160 - 640.0 / 36, 0, 1280.0 / 36, 20},
         {0, 0, 1280.0 / 36, 30}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PreviewDesktopPlatformView view;
        view.resize(row.viewSize);
        view.setRegion(row.region);
        EXPECT_EQ(previewViewLabel(view), row.label);
        EXPECT_EQ(view.desktopLayer().frame, row.desktopFrame);
        EXPECT_EQ(view.labelLayer().frame, row.labelFrame);
    }
}

TEST(PreviewDesktopPlatformView, AnUnfittableViewOrAnAbsentRegionChangesNothing) {
    PreviewDesktopPlatformView view;
    view.resize(640, 360);
    view.setRegion(RemotePixelRegion{0, 0, {1280, 720}});
    const auto desktopFrame = view.desktopLayer().frame;
    const auto labelFrame = view.labelLayer().frame;

    // An absent region leaves the previous label and frame standing; it does not bring back the
    // default.
    view.setRegion(std::nullopt);
    EXPECT_EQ(previewViewLabel(view), "Preview desktop \u00B7 1280 \u00D7 720 \u00B7 (0, 0)");
    EXPECT_EQ(view.desktopLayer().frame, desktopFrame);

    view.resize(0, 0);
    // With no area there is nothing to fit into, so both frames stay as they were, but the label
    // still takes the new region's text.
    view.setRegion(RemotePixelRegion{1280, 0, {1024, 1024}});
    EXPECT_EQ(previewViewLabel(view), "Preview desktop \u00B7 1024 \u00D7 1024 \u00B7 (1280, 0)");
    EXPECT_EQ(view.desktopLayer().frame, desktopFrame);
    EXPECT_EQ(view.labelLayer().frame, labelFrame);
}

TEST(PreviewDesktopPlatformView, PaintsTheGradientFromItsFirstColourAtTheBottomInsideBlackBars) {
    PreviewDesktopPlatformView view;
    // 1280 by 720 fits at half scale as 640 by 360, leaving bars of (480 - 360) / 2 = 60. The
    // desktop covers y 60 to 419, so 30 and 450 fall in the bars, while 61 and 418 lie just inside
    // its edges and close to the pure end colours.
    view.resize(640, 480);
    view.setRegion(RemotePixelRegion{0, 0, {1280, 720}});
    view.setDesktopLayerHidden(false);
    const QImage picture = view.grab().toImage();
    EXPECT_EQ(picture.pixelColor(5, 30), QColor(Qt::black)) << "the bar above the fitted desktop";
    EXPECT_EQ(picture.pixelColor(5, 450), QColor(Qt::black)) << "the bar below it";
    const QColor bottom = picture.pixelColor(5, 418);
    const QColor top = picture.pixelColor(5, 61);
    EXPECT_NEAR(bottom.redF(), 0.04, 0.02);
    EXPECT_NEAR(bottom.blueF(), 0.25, 0.02);
    EXPECT_NEAR(top.redF(), 0.12, 0.02);
    EXPECT_NEAR(top.blueF(), 0.4, 0.02);

    view.setDesktopLayerHidden(true);
    // This point is the middle of the view, inside both the desktop and its label strip, so
    // neither may show there.
    EXPECT_EQ(view.grab().toImage().pixelColor(320, 240), QColor(Qt::black));
}

TEST(PreviewDesktopPlatformView, TheDesktopScenarioShowsTheFittedPictureWithTheCursorInTheMiddle) {
    testing::PreviewExperienceRig rig(RemoteDesktopPreviewScenario::desktop);
    QWidget* shown = rig.experience->surface()->platformView();
    shown->resize(800, 500);
    rig.display();
    // The plain desktop draws no cursor until the session names one; name the preview arrow.
    auto& surface = *rig.experience->surface();
    EXPECT_FALSE(surface.isCursorVisible());
    ASSERT_TRUE(surface.apply(RemoteCursorUpdate::shape(previewCursorImage(PreviewCursorVariant::arrow)),
                              rig.context()));
    testing::processPendingEvents();
    // Half of 1280 by 720, in remote pixels, so the view's own size of 800 by 500 plays no part.
    EXPECT_EQ(surface.cursorPosition(), (RemotePointerPosition{640, 360}));
    EXPECT_TRUE(surface.isCursorVisible());
    // The scale is 800/1280 = 0.625, so the height is 450 and the bars are (500 - 450) / 2 = 25.
    EXPECT_EQ(rig.experience->previewView()->desktopLayer().frame, QRectF(0, 25, 800, 450));
    testing::saveScreenshot(*shown, "VantelyUI", "preview-desktop-scenario");
}

}  // namespace
}  // namespace vantely
