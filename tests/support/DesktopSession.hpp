#pragma once

// A private desktop session for tests that drive real programs through their
// interface: Xvfb with openbox, a session bus of its own with the
// accessibility bus and its registry on it, and trayer as the system tray.
// Each piece is started after the one before is ready and stopped by pid,
// so sessions of test processes side by side never meet.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/DesktopWindows.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/XvfbDisplay.hpp"

namespace vantely::testing {

class DesktopSession {
public:
    DesktopSession() = default;
    /// Stops everything still running.
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    /// Starts the display ("WIDTHxHEIGHTxDEPTH") and window manager, the
    /// session bus, the accessibility bus and registry, and the tray, each
    /// awaited until ready. Why it could not (everything started is stopped).
    std::optional<std::string> start(const std::string& screen = "1280x1024x24");

    /// Stops the tray, the registry, the accessibility bus, the session bus
    /// and the display, by pid; idempotent.
    void stop();

    /// "NAME=value" entries that join a program to the session: the display,
    /// the session bus, the xcb platform and Qt's accessibility always on.
    std::vector<std::string> environment() const;

    const std::string& display() const { return display_.display(); }

    /// Runs `argv` (no shell) in the session's environment: its exit status
    /// and standard output; its standard error goes to the test's own.
    ProcessResult run(const std::vector<std::string>& argv) const;

    /// Runs tests/support/atspi_driver.py with `arguments` (see its usage).
    ProcessResult drive(const std::vector<std::string>& arguments) const;

    /// The icons embedded in the tray now.
    std::vector<TrayIcon> trayIcons() const;

    /// Clicks `icon` with the left button while the driver watches for a
    /// popup menu of the application `app`; the names of the menu's items
    /// that show, in order, none when no menu showed. Presses `item` in it
    /// when given (an empty list when there is no such item).
    std::vector<std::string> openTrayMenu(const TrayIcon& icon, const std::string& app,
                                          const std::optional<std::string>& item = std::nullopt) const;

    /// The clipboard's text as another program reads it (xclip); none when
    /// nothing offers text there.
    std::optional<std::string> clipboard() const;
    /// Offers `text` on the clipboard as another program would (xclip, which
    /// keeps it until someone else takes the clipboard or the display goes)
    /// and waits until it reads back; whether it did.
    bool setClipboard(const std::string& text) const;

    /// Writes a PNG of the whole display to `path`, making its folder;
    /// whether it worked.
    bool saveScreenshot(const std::filesystem::path& path) const;

    /// The standard error of the session's processes, each under its name,
    /// for a failing test's report.
    std::string logs() const;

private:
    std::optional<std::string> startBus();
    std::optional<std::string> startAccessibility();
    std::optional<std::string> startTray();
    std::string log(const std::string& name) const { return directory_.file(name + ".log"); }
    std::vector<std::string> inSession(const std::vector<std::string>& argv) const;

    TemporaryDirectory directory_;
    XvfbDisplay display_;
    std::string busAddress_;
    std::string accessibilityAddress_;
    pid_t bus_ = -1;
    pid_t accessibilityLauncher_ = -1;
    pid_t registry_ = -1;
    pid_t tray_ = -1;
};

}  // namespace vantely::testing
