#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The registration files in the user's configuration folders: world-readable
// (0644), as the desktop and the service manager expect, written whole by
// replace-by-rename, and read back bounded.

namespace vantely::login {

/// Puts `text` at `folder`/`name` (making the missing folders) unless the
/// file holds exactly that already; whether it wrote. Throws
/// std::system_error.
bool writeRegistrationFile(const std::filesystem::path& folder, const std::string& name, const std::string& text);

/// The file's text; nothing when it does not exist. Throws std::system_error
/// when it cannot be read, EFBIG when it is larger than registrationFileLimit.
std::optional<std::string> readRegistrationFile(const std::filesystem::path& path);

/// Removes the file; whether there was one. Throws std::system_error.
bool removeRegistrationFile(const std::filesystem::path& path);

}  // namespace vantely::login
