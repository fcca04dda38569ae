// The desktop session the interface tests run in: what a program on it
// finds (the accessibility bus named on the session bus, a tray, the
// clipboard) and that stopping it leaves nothing of it running.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/DesktopSession.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;

/// A process's fields from /proc: its state letter and its parent.
struct SessionProcessStatus {
    char state = 0;
    pid_t parent = 0;
};

std::optional<SessionProcessStatus> sessionProcessStatus(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command's name, in parentheses, may hold spaces: the fields follow its last ')'.
    const auto end = text.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(end + 1));
    SessionProcessStatus status;
    fields >> status.state >> status.parent;
    return fields ? std::optional(status) : std::nullopt;
}

/// Every live process that descends from this one or runs on `display`.
std::set<pid_t> sessionProcesses(const std::string& display) {
    std::set<pid_t> found;
    const auto variable = "DISPLAY=" + display + '\0';
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = std::stoi(name);
            const auto status = sessionProcessStatus(pid);
            if (!status || status->state == 'Z' || found.count(pid) != 0) continue;
            std::ifstream environ(entry.path() / "environ");
            const std::string environment((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
            const bool descends = status->parent == ::getpid() || found.count(status->parent) != 0;
            if (descends || ('\0' + environment).find('\0' + variable) != std::string::npos) {
                found.insert(pid);
                grew = true;
            }
        }
    }
    return found;
}

bool sessionProcessGone(pid_t pid) {
    const auto status = sessionProcessStatus(pid);
    return !status || status->state == 'Z';
}

TEST(DesktopSession, ProgramsFindTheAccessibilityBusATrayAndTheClipboard) {
    DesktopSession session;
    ASSERT_EQ(session.start(), std::nullopt) << session.logs();

    const auto status =
        session.run({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                     "--method", "org.freedesktop.DBus.Properties.Get", "org.a11y.Status", "IsEnabled"});
    EXPECT_EQ(status.output, "(<true>,)\n") << "accessibility on for every program of the session";
    EXPECT_EQ(session.run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).exitCode, 0);
    EXPECT_EQ(session.drive({"wait-app", "no-such-program", "--timeout", "0"}).exitCode, 1)
        << "the driver reaches the accessibility bus and finds no such program on it";
    EXPECT_TRUE(session.trayIcons().empty());

    EXPECT_EQ(session.clipboard(), std::nullopt);
    ASSERT_TRUE(session.setClipboard("vantely-benchmark:first"));
    ASSERT_TRUE(session.setClipboard("vantely-benchmark:second")) << "a second offer takes the clipboard over";
    EXPECT_EQ(session.clipboard(), "vantely-benchmark:second");
}

TEST(DesktopSession, StoppingLeavesNothingOfItRunning) {
    DesktopSession session;
    ASSERT_EQ(session.start(), std::nullopt) << session.logs();
    ASSERT_TRUE(session.setClipboard("held by a process of the session"));
    const auto display = session.display();
    const auto started = sessionProcesses(display);
    // The display with its window manager, both buses, the registry, the tray and the clipboard's holder.
    EXPECT_GE(started.size(), 8u);

    session.stop();
    for (const pid_t pid : started) EXPECT_TRUE(eventually([pid] { return sessionProcessGone(pid); })) << pid;
}

}  // namespace
}  // namespace vantely::testing
