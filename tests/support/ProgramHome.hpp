#pragma once

// A user's folders for a program under test, side by side in one folder:
// HOME and the XDG folders (home, run, data, state, config, cache; the
// runtime folder private), and the "NAME=value" entries that give a program
// exactly these, the path and the locale, for `env -i`.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vantely::testing {

/// Makes the folders inside `home`, an existing folder.
inline void makeProgramHome(const std::filesystem::path& home) {
    for (const auto* folder : {"home", "run", "data", "state", "config", "cache"})
        std::filesystem::create_directory(home / folder);
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
}

inline std::vector<std::string> programHomeEnvironment(const std::filesystem::path& home) {
    std::vector<std::string> entries{"HOME=" + (home / "home").string(),
                                     "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                     "XDG_DATA_HOME=" + (home / "data").string(),
                                     "XDG_STATE_HOME=" + (home / "state").string(),
                                     "XDG_CONFIG_HOME=" + (home / "config").string(),
                                     "XDG_CACHE_HOME=" + (home / "cache").string(),
                                     "LANG=C.UTF-8"};
    if (const char* path = std::getenv("PATH")) entries.push_back(std::string("PATH=") + path);
    return entries;
}

}  // namespace vantely::testing
