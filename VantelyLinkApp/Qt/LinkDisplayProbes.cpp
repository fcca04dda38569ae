/*
 * Tests whether a display server can be reached by making a real connection and dropping it again.
 * The X11 probe goes through libxcb and the Wayland probe through a plain Unix socket; nothing is
 * sent on the latter.
 */
#include "VantelyLinkApp/Qt/LinkDisplayProbes.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace vantely {

namespace {

bool x11Answers(const std::optional<std::string>& display) {
    // A null name makes libxcb take the display from DISPLAY.
    xcb_connection_t* connection = xcb_connect(display ? display->c_str() : nullptr, nullptr);
    // xcb_connect never returns null; failure shows only in the connection's error state, and a
    // failed connection must be disconnected too.
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}

bool unixSocketAnswers(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, which keeps room for the terminating zero that
    // the zeroed struct supplies. With Linux's 108-byte array, 107 bytes is the longest path.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    const int status = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(descriptor);
    return status == 0;
}

}  // namespace

LinkDisplayChoice::Variable processEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // A string_view need not end in a zero, which getenv requires, hence the temporary string.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

LinkDisplayChoice::Probes liveDisplayProbes(const std::vector<std::string>& arguments) {
    // The X display is worked out now and stored in the probe, while the Wayland probe reads the
    // environment each time it runs.
    return {.x11 = [display = LinkDisplayChoice::x11Display(arguments)] { return x11Answers(display); },
            .wayland =
                [] {
                    const auto variable = processEnvironment();
                    // A socket handed over by the compositor that started us.
                    if (variable("WAYLAND_SOCKET")) return true;
                    const auto path = LinkDisplayChoice::waylandSocket(variable);
                    return path && unixSocketAnswers(*path);
                }};
}

}  // namespace vantely
