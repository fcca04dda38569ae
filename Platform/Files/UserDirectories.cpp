/*
 * Works out where the program's folders lie without touching the file system. ofProcess copies the
 * variables into a UserEnvironment, and the lookups use only the one they are given, so a caller
 * can pass other values than the process's.
 */
#include "Platform/Files/UserDirectories.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "Platform/Files/FilesError.hpp"

namespace vantely::files {
namespace {

namespace fs = std::filesystem;

/// The folder every kind keeps the program's files in.
constexpr const char* programFolder = "vantely-link";

// Copied because a later change to the environment may invalidate getenv's pointer. A variable set
// to nothing comes back as an empty string, which absolutePath turns down.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

/// The value as a path when it is an absolute one; the XDG rules ignore the rest.
std::optional<fs::path> absolutePath(const std::optional<std::string>& value) {
    if (!value || value->empty() || !fs::path(*value).is_absolute()) return std::nullopt;
    return fs::path(*value);
}

/// The base named by `value`, else `fallback` under the home folder.
fs::path baseOrDefault(const std::optional<std::string>& value, const UserEnvironment& environment,
                       const fs::path& fallback) {
    // HOME matters only when `value` gives no base. With `value` "data", home "/home/u" and
    // fallback ".cache", the relative value is passed over and the result is "/home/u/.cache".
    if (auto base = absolutePath(value)) return *base;
    auto home = absolutePath(environment.home);
    if (!home) throw std::system_error(FilesError::noHomeDirectory);
    return *home / fallback;
}

}  // namespace

UserEnvironment UserEnvironment::ofProcess() {
    // Filled by position, so this order must match the members' order; they share one type, and a
    // swap would still compile.
    return {variable("HOME"), variable("XDG_DATA_HOME"), variable("XDG_STATE_HOME"), variable("XDG_CACHE_HOME"),
            variable("XDG_RUNTIME_DIR"), variable("XDG_CONFIG_HOME")};
}

PrivateDirectory userDirectory(UserDirectory kind, const UserEnvironment& environment) {
    switch (kind) {
    case UserDirectory::data: return {baseOrDefault(environment.dataHome, environment, ".local/share"), programFolder};
    case UserDirectory::state:
        return {baseOrDefault(environment.stateHome, environment, ".local/state"), programFolder};
    case UserDirectory::cache: return {baseOrDefault(environment.cacheHome, environment, ".cache"), programFolder};
    case UserDirectory::runtime: {
        auto base = absolutePath(environment.runtimeDirectory);
        if (!base) throw std::system_error(FilesError::noRuntimeDirectory);
        // The false is baseMayBeMade: openPrivateDirectory then reports a missing base as ENOENT.
        return {*base, programFolder, false};
    }
    }
    throw std::invalid_argument("not a kind of user folder");
}

fs::path userConfigurationFolder(const UserEnvironment& environment) {
    return baseOrDefault(environment.configHome, environment, ".config") / programFolder;
}

}  // namespace vantely::files
