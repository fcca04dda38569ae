#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Login/LoginItemDefinition.hpp"

// The XDG autostart entry that starts the worker at login where no systemd
// user manager runs: an application entry that no menu shows, whose command
// sets the caller's variables through env(1).

namespace vantely::login {

/// The desktop entry's text. Each word of Exec= is double quoted with '"',
/// "`", "$" and "\" escaped by a backslash and "%" written "%%", and the
/// value then has its backslashes doubled as every desktop entry string
/// does. Throws std::invalid_argument as requireRepresentable does, and for
/// an executable path holding "=" (env would take it for a variable).
std::string renderAutostart(const LoginItemDefinition& definition);

/// What an autostart entry says about itself.
struct AutostartEntry {
    /// The program Exec= runs, past "env" and its assignments; nothing
    /// when there is no Exec= that reads.
    std::optional<std::filesystem::path> executable;
    /// Hidden=true or X-GNOME-Autostart-enabled=false: the desktop skips it.
    bool disabled = false;
};

AutostartEntry readAutostart(std::string_view entryText);

}  // namespace vantely::login
