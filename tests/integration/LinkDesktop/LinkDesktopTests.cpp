// The window application's frame on a real desktop: its window and menu-bar
// menu in the accessibility tree, its icon in the tray with its menu, and the
// quit through the menu ending the process cleanly.

#include <gtest/gtest.h>

#include <chrono>

#include "tests/integration/LinkDesktop/LinkDesktopTesting.hpp"

namespace vantely::testing {
namespace {

class LinkDesktop : public LinkDesktopTest {};

TEST_F(LinkDesktop, APreviewShowsItsWindowMenuAndTrayAndQuitsFromItsMenu) {
    auto& link = startLink({"--preview"});
    ASSERT_TRUE(shows("Vantely Link", "frame")) << "the main window, titled by the application's name";
    ASSERT_TRUE(shows("Vantely Link", "menu item")) << "the menu bar's one menu";

    ASSERT_TRUE(press("Vantely Link", "menu item"));
    ASSERT_TRUE(shows("Quit Vantely Link", "menu item"));
    EXPECT_TRUE(contains(menuItems("Vantely Link"), "Quit Vantely Link"));
    EXPECT_FALSE(enabled("Check for Updates…", "menu item")) << "a preview checks for no updates";
    EXPECT_TRUE(enabled("Quit Vantely Link", "menu item"));
    screenshot("desktop-preview-application-menu");
    // Its action opens the menu, and closes it when it is open.
    ASSERT_TRUE(press("Vantely Link", "menu item"));
    ASSERT_TRUE(hides("Quit Vantely Link", "menu item"));

    const auto icon = trayIcon();
    ASSERT_TRUE(icon.has_value()) << "a tray is there, so the program shows its icon in it";
    const auto trayItems = session_.openTrayMenu(*icon, application);
    EXPECT_TRUE(contains(trayItems, "Open Vantely Link")) << ::testing::PrintToString(trayItems);
    ASSERT_TRUE(popupOpen());
    screenshot("desktop-preview-tray-menu");
    session_.run({"xdotool", "key", "Escape"});
    ASSERT_TRUE(popupsClosed());

    ASSERT_TRUE(press("Vantely Link", "menu item"));
    ASSERT_TRUE(press("Quit Vantely Link", "menu item"));
    EXPECT_EQ(link.waitForExit(std::chrono::seconds(30)), 0);
}

TEST_F(LinkDesktop, ClosingTheWindowHidesItWhileTheTrayCanOpenItAgain) {
    auto& link = startLink({"--preview"});
    ASSERT_TRUE(shows("Vantely Link", "frame"));
    const auto window = windowTitled("^Vantely Link$");
    ASSERT_FALSE(window.empty());
    // The window manager's close, as its title bar's button asks.
    ASSERT_EQ(session_.run({"xdotool", "windowactivate", "--sync", window, "key", "alt+F4"}).exitCode, 0);
    ASSERT_TRUE(hides("Vantely Link", "frame")) << "closed, the window only hides";
    EXPECT_TRUE(link.running());

    const auto icon = trayIcon();
    ASSERT_TRUE(icon.has_value());
    const auto items = session_.openTrayMenu(*icon, application, "Open Vantely Link");
    EXPECT_TRUE(contains(items, "Check for Updates…")) << ::testing::PrintToString(items);
    EXPECT_FALSE(contains(items, "Stop Sharing")) << "no share, no stop";
    ASSERT_TRUE(shows("Vantely Link", "frame")) << "the tray's open item brings the window back";
    screenshot("desktop-window-reopened");
    EXPECT_EQ(link.stop(), 0);
}

}  // namespace
}  // namespace vantely::testing
