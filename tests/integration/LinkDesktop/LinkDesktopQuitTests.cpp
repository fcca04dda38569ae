// Quitting the window application from its menu: the orderly shutdown
// writes the journal's queued records, and a shutdown that cannot finish
// (the service stopped while an invitation is open) still ends the program
// at its deadline.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/integration/LinkDesktop/LinkDesktopTesting.hpp"
#include "tests/integration/ServiceTestPeers.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

class LinkDesktopQuit : public LinkDesktopTest {
protected:
    /// Quits `program` through its menu's quit item.
    bool quitThroughTheMenu(const DesktopProgram& program) {
        const auto app = instanceOf(program);
        return pressIn(app, "Vantely Link", "menu item") && pressIn(app, "Quit Vantely Link", "menu item");
    }

    static std::string journalOf(const DesktopProgram& program) {
        std::ifstream file(program.home() / "state" / "vantely-link" / "logs" / "app-0.jsonl");
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    /// Whether `process` is stopped by a signal, as /proc tells.
    static bool isStopped(BackgroundProcess& process) {
        std::ifstream status("/proc/" + std::to_string(process.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
        const auto end = text.rfind(')');
        return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
    }
};

TEST_F(LinkDesktopQuit, TheMenusQuitShutsDownAndLeavesTheJournalWritten) {
    LoopbackServiceStandIn service;
    ASSERT_TRUE(service.answers());
    auto& link = startLinkWithService(service.origin("http"));
    ASSERT_TRUE(becomesEnabled(instanceOf(link), "Add Device", "push button")) << "the computer is prepared";
    ASSERT_TRUE(quitThroughTheMenu(link));
    EXPECT_EQ(link.waitForExit(30s), 0);
    const auto journal = journalOf(link);
    EXPECT_NE(journal.find("\"appStartup\""), std::string::npos) << journal;
    EXPECT_EQ(journal.back(), '\n') << "every record written whole";
}

TEST_F(LinkDesktopQuit, AShutdownThatCannotFinishEndsAtItsDeadline) {
    LoopbackServiceStandIn service;
    ASSERT_TRUE(service.answers());
    auto& link = startLinkWithService(service.origin("http"));
    const auto app = instanceOf(link);
    ASSERT_TRUE(becomesEnabled(app, "Add Device", "push button"));
    ASSERT_TRUE(pressIn(app, "Add Device", "push button"));
    ASSERT_TRUE(becomesEnabled(app, "Copy Link", "push button")) << "an invitation is open";
    service.process().suspend();
    ASSERT_TRUE(eventually([&] { return isStopped(service.process()); }));

    const auto asked = std::chrono::steady_clock::now();
    // The sheet is window-modal: the menu bar is out of reach, Ctrl+Q is not.
    const auto window = windowTitled("^Pair a Device");
    ASSERT_FALSE(window.empty()) << "the pairing sheet's window";
    ASSERT_EQ(
        session_.run({"xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "ctrl+q"}).exitCode, 0);
    EXPECT_EQ(link.waitForExit(30s), 0) << "the deadline confirmed the quit";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
    EXPECT_TRUE(isStopped(service.process())) << "the service never answered";
}

}  // namespace
}  // namespace vantely::testing
