#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Files/PrivateDirectory.hpp"

namespace vantely::files {

/// The variables that place the program's folders, each nothing when unset.
struct UserEnvironment {
    std::optional<std::string> home = std::nullopt;
    /// XDG_DATA_HOME, XDG_STATE_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR.
    std::optional<std::string> dataHome = std::nullopt;
    std::optional<std::string> stateHome = std::nullopt;
    std::optional<std::string> cacheHome = std::nullopt;
    std::optional<std::string> runtimeDirectory = std::nullopt;
    /// XDG_CONFIG_HOME: where the desktop and the user's service manager
    /// look for what starts at login.
    std::optional<std::string> configHome = std::nullopt;

    /// This process's.
    static UserEnvironment ofProcess();
};

/// The program's folders, one per XDG base directory: data (what must
/// survive, such as the keychain and settings), state (journals), cache
/// (what may be lost) and runtime (sockets and locks of this login).
VANTELY_ENUM(UserDirectory, data, state, cache, runtime)

/// The program's folder of `kind`: "vantely-link" under $XDG_DATA_HOME,
/// $XDG_STATE_HOME, $XDG_CACHE_HOME or $XDG_RUNTIME_DIR. A variable that is
/// unset, empty or relative gives way to the XDG default under $HOME
/// (.local/share, .local/state, .cache), whose missing folders may be made.
/// The runtime folder has no default: one elsewhere (such as /tmp) would lie
/// open to other users, and its base is the login's to make, so it must
/// exist. Throws std::system_error (FilesError::noHomeDirectory,
/// FilesError::noRuntimeDirectory); opening is openPrivateDirectory's.
PrivateDirectory userDirectory(UserDirectory kind, const UserEnvironment& environment);

/// Where the user keeps what they configure by hand: "vantely-link" under
/// $XDG_CONFIG_HOME, else under $HOME/.config (the same rules as above). The
/// program never makes it; it only reads the files it finds there. Throws
/// std::system_error (FilesError::noHomeDirectory).
std::filesystem::path userConfigurationFolder(const UserEnvironment& environment);

}  // namespace vantely::files
