// The main window under a real window manager, and every preview of the
// window application on screen, pictured for review.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/LinkDesktop/LinkDesktopTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

// Checks the main window's size limits and pictures the previews. Both tests start the program
// through the base fixture, wait for a control in the accessibility tree, then measure the X
// window with xdotool, since only the display tells the size the window manager settled on.
class LinkDesktopWindow : public LinkDesktopTest {
protected:
    /// The main window's X id, by its exact title.
    std::string mainWindow() const { return windowTitled("^Vantely Link$"); }

    /// The window's width and height as the window manager has it.
    std::pair<int, int> sizeOf(const std::string& window) const {
        // With `--shell` the answer is one KEY=value per line: "WIDTH=850" gives 850 after its
        // six-character prefix. If the command prints neither key the size stays 0 by 0, so a
        // polling caller tries again.
        const auto geometry = session_.run({"xdotool", "getwindowgeometry", "--shell", window});
        int width = 0;
        int height = 0;
        std::istringstream lines(geometry.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("WIDTH=")) width = std::stoi(line.substr(6));
            if (line.starts_with("HEIGHT=")) height = std::stoi(line.substr(7));
        }
        return {width, height};
    }
};

TEST_F(LinkDesktopWindow, TheWindowManagerCannotMakeTheWindowSmallerThanItsContent) {
    startLink({"--preview"});
    ASSERT_TRUE(shows("Vantely Link", "frame"));
    const auto window = mainWindow();
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(session_.run({"xdotool", "windowsize", "--sync", window, "400", "300"}).exitCode, 0);
    // Polled, because the window manager may apply the 400x300 request first and correct it later.
    EXPECT_TRUE(eventually([&] {
        const auto [width, height] = sizeOf(window);
        return width >= 850 && height >= 650;
    })) << sizeOf(window).first
        << "x" << sizeOf(window).second;
    screenshot("desktop-window-smallest");
}

TEST_F(LinkDesktopWindow, EveryPreviewShowsItsWindow) {
    struct Case {
        std::vector<std::string> arguments;
        std::string name;
        std::string shown;
    };
    std::vector<Case> cases{
        {{"--preview"}, "preview", "Devices"},
        {{"--preview-sharing"}, "preview-sharing", "Devices"},
        {{"--preview-pairing"}, "preview-pairing", "Pair a Device"},
        {{"--preview-approval"}, "preview-approval", "Pair a Device"},
        {{"--preview", "--preview-compact"}, "preview-compact", "Devices"},
        {{"--preview", "--preview-light"}, "preview-light", "Devices"},
    };
    // Each word is the value of `--preview-worker`: "off" runs `--preview-worker off` and is
    // pictured as "desktop-preview-worker-off".
    for (const char* presentation :
         {"checking", "off", "approval", "paused", "starting", "available", "policy", "network", "pausePending",
          "storageFailure", "unreachable", "unavailable", "backgroundDisabled"})
        cases.push_back({{"--preview-worker", presentation}, std::string("preview-worker-") + presentation, "Devices"});
    for (const auto& item : cases) {
        auto& link = startLink(item.arguments);
        // An expectation, not an assertion, so one failing preview leaves the later ones to run.
        EXPECT_TRUE(shows(item.shown, "label")) << item.name;
        screenshot("desktop-" + item.name);
        if (item.name == "preview-compact") {
            // The width must be exact, while 651 to 699 passes as height, leaving the menu bar 1
            // to 49 pixels.
            const auto [width, height] = sizeOf(mainWindow());
            EXPECT_EQ(width, 850);
            EXPECT_GT(height, 650) << "the content's 650 and the menu bar";
            EXPECT_LT(height, 700);
        }
        // Stopped before the next launch: `shows` and `mainWindow` search by the shared
        // application name and title, so a preview still running could answer for its successor.
        EXPECT_EQ(link.stop(), 0) << item.name;
    }
}

}  // namespace
}  // namespace vantely::testing
