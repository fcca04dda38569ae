#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Login/LoginItemDefinition.hpp"

// The systemd user unit that runs the worker at every login: restarted when
// it fails, except with exit status 75 (another worker holds the lock, so a
// restart would only loop), and given the caller's variables, since the user
// manager does not pass the session's environment on.

namespace vantely::login {

/// The unit file's text. Every command-line word and assignment is double
/// quoted, with "\" and '"' escaped by a backslash, "%" written "%%"
/// (specifiers) and, in the arguments, "$" written "$$" (no variable
/// expansion), so paths with spaces or such characters stay one word.
/// Throws std::invalid_argument as requireRepresentable does, and for an
/// executable path holding a quote or a backslash (systemd refuses those
/// in the executable's name).
std::string renderUnit(const LoginItemDefinition& definition);

/// The executable a unit's ExecStart= names (its first word, unquoted), or
/// nothing when the text has none that reads.
std::optional<std::filesystem::path> unitExecutable(std::string_view unitText);

}  // namespace vantely::login
