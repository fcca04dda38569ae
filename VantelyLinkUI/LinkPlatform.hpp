#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Runtime/Asio.hpp"

namespace vantely {

/// What a save panel offers to write: the file type it filters for.
enum class SaveFileKind { zipArchive, json };

/// One question to the user: where to save a file of `kind`, proposing
/// `proposedName`; creating folders is allowed.
struct SavePanelRequest {
    SaveFileKind kind = SaveFileKind::json;
    std::string proposedName;
};

/// The desktop services the application's models reach: the clipboard, the
/// save panel, opening a link, the host's name and the system uptime. The
/// window application injects the Qt ones (QtLinkPlatform); tests inject an
/// in-memory clipboard and a scripted panel. All are called on the main actor.
struct LinkPlatform {
    /// Clears the clipboard and puts `text` on it as plain text; answers
    /// whether the clipboard took it.
    std::function<bool(const std::string& text)> writePasteboard;
    /// The clipboard's plain text; none when it holds no text.
    std::function<std::optional<std::string>()> readPasteboard;
    /// Asks the user where to save; the chosen path, none when the user
    /// cancelled.
    std::function<runtime::asio::awaitable<std::optional<std::filesystem::path>>(SavePanelRequest request)>
        chooseSaveLocation;
    /// Opens a link: a settings pane named by the application's texts, or
    /// any other URL through the desktop.
    std::function<void(const std::string& url)> openURL;
    /// The host's name as the user set it; empty when the system has none.
    std::function<std::string()> hostName;
    /// Seconds of system uptime on the continuous clock (CLOCK_BOOTTIME).
    std::function<double()> systemUptime;
};

}  // namespace vantely
