#pragma once

#include <string_view>

namespace vantely::screensharing {

/// Whether the executable at `path` is, by its base name, one of the VNC
/// servers a Linux desktop runs: TigerVNC's Xtigervnc and X0tigervnc (with
/// its x0tigervncserver), x11vnc, wayvnc, krfb, gnome-remote-desktop-daemon
/// and vino-server.
bool isKnownVNCServer(std::string_view path);

}  // namespace vantely::screensharing
