/*
 * Runs the cursor geometry checks on screens whose backing scale is not 1. The scale factors have
 * to be in the environment before the application starts, so one test launches this same
 * executable again with them set and judges the child by its exit code and printed output. The
 * double-scale tests do their work in that child and skip themselves elsewhere.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <filesystem>

#include "tests/VantelyUI/Qt/CursorHostTesting.hpp"
#include "tests/support/QtTestApplication.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using testing::CursorGeometryCase;

// The double-scale suite runs in a child of this executable on three
// offscreen screens: QT_SCALE_FACTOR=2 with per-screen factors 1, 0.5 and
// 0.25 gives them backing scales 2, 1 and 0.5.
constexpr const char* cursorScaleScreens = R"({"screens": [
    {"name": "double", "x": 0, "y": 0, "width": 1920, "height": 1080},
    {"name": "single", "x": 1920, "y": 0, "width": 1920, "height": 1080},
    {"name": "half", "x": 3840, "y": 0, "width": 1920, "height": 1080}]})";

// The order matters as much as the ratios: new windows are expected on the first screen at scale
// 2, and the artwork test moves its window to screens 1 and 2 by index.
bool cursorScaleScreensPresent() {
    const auto screens = QGuiApplication::screens();
    return screens.size() == 3 && screens[0]->devicePixelRatio() == 2.0 && screens[1]->devicePixelRatio() == 1.0 &&
           screens[2]->devicePixelRatio() == 0.5;
}

TEST(CursorSurfaceHostScaleRun, DoubleScaleSuitePassesOnScaledScreens) {
    // Keeps a run that already has a scale factor from starting another child.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) GTEST_SKIP() << "this is the scaled child";
    testing::TemporaryDirectory directory;
    directory.write("screens.json", cursorScaleScreens);
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Without the shard variables, so the child runs its whole suite.
    const auto result = testing::runProcess({"/usr/bin/env", "-u", "GTEST_TOTAL_SHARDS", "-u", "GTEST_SHARD_INDEX",
                                             "QT_SCALE_FACTOR=2", "QT_SCREEN_SCALE_FACTORS=1;0.5;0.25",
                                             "QT_QPA_PLATFORM=offscreen:configfile=" + directory.file("screens.json"),
                                             self, "--gtest_filter=*CursorSurfaceHostDoubleScale*"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Four is the three geometry rows plus the artwork test, so adding a row means changing this
    // text. The exit code alone is not enough, because a filter that matches nothing, or tests
    // that all skip, still exit with 0.
    EXPECT_NE(result.output.find("[  PASSED  ] 4 tests"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("SKIPPED"), std::string::npos) << result.output;
}

class CursorSurfaceHostDoubleScale : public ::testing::TestWithParam<CursorGeometryCase> {
protected:
    void SetUp() override {
        if (!cursorScaleScreensPresent()) GTEST_SKIP() << "runs in the scaled child only";
    }
};

TEST_P(CursorSurfaceHostDoubleScale, PlacesTheHotspotOnThePointer) { testing::expectCursorGeometry(GetParam()); }

// In the last row the picture zoom is 0.25, putting the pointer at (25, 50) from the top left. The
// explicit scale of 2 makes a cursor pixel half a point, so x = 25 − 2 and y = 270 − 48 − 16 =
// 206.
INSTANTIATE_TEST_SUITE_P(
    Rows, CursorSurfaceHostDoubleScale,
    ::testing::Values(
        // Zoom 0.5 on a double-density window: half a point per cursor pixel;
        // x = 50 − 2, top = 100 − 2, y = 540 − 98 − 16.
        CursorGeometryCase{"halfZoom", {960, 540}, {0, 0, {1920, 1080}}, std::nullopt, std::nullopt, {32, 32}, {4, 4},
                           {100, 200}, {0, 0, 960, 540}, 0.5, {48, 426, 16, 16}},
        CursorGeometryCase{"pillarBoxed", {1280, 540}, {0, 0, {1920, 1080}}, std::nullopt, std::nullopt, {32, 32},
                           {4, 4}, {100, 200}, {160, 0, 960, 540}, 0.5, {48, 426, 16, 16}},
        CursorGeometryCase{"explicitScale", {480, 270}, {0, 0, {1920, 1080}}, std::nullopt, 2.0, {32, 32}, {4, 4},
                           {100, 200}, {0, 0, 480, 270}, 0.5, {23, 206, 16, 16}}),
    [](const auto& info) { return info.param.name; });

// Shares the parameterised fixture for its skip, but has no parameter, so GetParam must not be
// called here.
TEST_F(CursorSurfaceHostDoubleScale, ReRequestsCatalogArtworkWhenTheBackingScaleChanges) {
    testing::CursorHostRig rig(CursorArtworkSource::local);
    rig.bind();
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::shape(testing::catalogArrowBitmap())));
    EXPECT_EQ(rig.host->artworkPixelSize(), (RemotePixelSize{64, 64}));
    EXPECT_EQ(rig.host->artworkDisplayScale(), 2.0);
    EXPECT_EQ(rig.host->imageCreations(), 1);

    const auto screens = QGuiApplication::screens();
    rig.host->windowHandle()->setScreen(screens[1]);
    // The new scale reaches the host through window events, so the test waits for it before
    // reading the artwork.
    ASSERT_TRUE(testing::processEventsUntil([&] { return rig.host->artworkDisplayScale() == 1.0; }));
    EXPECT_EQ(rig.host->artworkPixelSize(), (RemotePixelSize{32, 32}));
    EXPECT_EQ(rig.host->imageCreations(), 2);
    EXPECT_EQ(rig.host->localArtworkID(), "arrowcursor");
    // The same box whatever the artwork's density.
    EXPECT_EQ(rig.host->cursorFrame().size(), QSizeF(32, 32));

    // Below 1 counts as 1: the artwork in place stays.
    rig.host->windowHandle()->setScreen(screens[2]);
    ASSERT_TRUE(testing::processEventsUntil([&] { return rig.host->windowHandle()->devicePixelRatio() == 0.5; }));
    testing::processPendingEvents();
    // Gives the host a further chance to replace its artwork, so that an unwanted request would
    // show in the count.
    rig.host->relayout();
    EXPECT_EQ(rig.host->imageCreations(), 2);
    EXPECT_EQ(rig.host->artworkDisplayScale(), 1.0);
}

}  // namespace
}  // namespace vantely
