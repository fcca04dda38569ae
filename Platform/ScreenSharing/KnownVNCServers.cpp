#include "Platform/ScreenSharing/KnownVNCServers.hpp"

#include <algorithm>
#include <array>

namespace vantely::screensharing {
namespace {

// TigerVNC's x0vncserver is a script: the server it starts, which holds the
// connection, is X0tigervnc.
constexpr std::array<std::string_view, 8> knownVNCServerNames{
    "Xtigervnc", "X0tigervnc", "x0tigervncserver", "x11vnc", "wayvnc", "krfb", "gnome-remote-desktop-daemon",
    "vino-server",
};

}  // namespace

bool isKnownVNCServer(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view baseName = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return std::find(knownVNCServerNames.begin(), knownVNCServerNames.end(), baseName) != knownVNCServerNames.end();
}

}  // namespace vantely::screensharing
