#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantely {

/// Whether the window application has a display to open. Qt aborts the
/// process when none of the platform plugins it tries can start, so the
/// program asks first, choosing the plugins as Qt's start-up does.
struct LinkDisplayChoice {
    /// An environment variable's value; nothing when it is not set.
    using Variable = std::function<std::optional<std::string>(std::string_view name)>;

    /// The platform plugins Qt tries, in order, each a name with its options
    /// after a ':': the value of "-platform" (or "--platform") among the
    /// arguments, else QT_QPA_PLATFORM (names separated by ';'), else
    /// "wayland" where WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is
    /// "wayland", then "xcb".
    static std::vector<std::string> platforms(const std::vector<std::string>& arguments, const Variable& variable);

    /// Whether the window systems answer.
    struct Probes {
        std::function<bool()> x11;
        std::function<bool()> wayland;
    };

    /// Whether one of `platforms` can start: "xcb" when an X server answers,
    /// one whose name begins with "wayland" when a compositor does, any other
    /// (offscreen, minimal, vnc, eglfs, ...) always, since it needs no
    /// display server.
    static bool canOpen(const std::vector<std::string>& platforms, const Probes& probes);

    /// The Wayland socket a client connects to, as libwayland finds it:
    /// WAYLAND_DISPLAY (default "wayland-0"), an absolute path as it is, a
    /// name under XDG_RUNTIME_DIR; nothing without a runtime folder.
    static std::optional<std::string> waylandSocket(const Variable& variable);

    /// The X display Qt's xcb plugin opens: the value of "-display" (or
    /// "--display") among the arguments, else nothing (DISPLAY then).
    static std::optional<std::string> x11Display(const std::vector<std::string>& arguments);
};

}  // namespace vantely
