#pragma once

// The windows of a test's private display, seen through the X server: the
// system tray is there once it owns the tray selection of screen 0 (what Qt
// asks before it shows a tray icon), an icon is a client window embedded in
// it, and an open popup is a mapped override-redirect window.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantely::testing {

struct TrayIcon {
    std::uint32_t window = 0;
    /// The instance part of its WM_CLASS: a Qt program's application name.
    std::string instance;
    /// Its window title.
    std::string title;
    int width = 0;
    int height = 0;
};

/// Waits up to `limitMilliseconds` until a tray owns `_NET_SYSTEM_TRAY_S0`
/// on `display`, woken by the announcement the tray sends the root window;
/// gives up early when `trayPid` exits. Why it did not happen.
std::optional<std::string> awaitSystemTray(const std::string& display, pid_t trayPid, int limitMilliseconds);

/// The mapped client windows embedded in trayer's panel on `display`, in
/// stacking order.
std::vector<TrayIcon> embeddedTrayIcons(const std::string& display);

/// How many popups of the program whose WM_CLASS instance is `instance`
/// are open on `display` now: its mapped override-redirect windows other
/// than tooltips (a menu, a combo box's list). A popup the accessibility
/// tree does not reach is seen closing here.
int openPopupWindows(const std::string& display, const std::string& instance);

}  // namespace vantely::testing
