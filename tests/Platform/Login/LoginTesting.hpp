#pragma once

#include <filesystem>
#include <string>

#include "Platform/Login/LoginItemDefinition.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::login::testing {

/// The registration files of workerDefinition's item.
inline const std::string workerUnitFile = "com.quenvik.vantely.link.after-login.service";
inline const std::string workerEntryFile = "com.quenvik.vantely.link.after-login.desktop";

/// The worker's definition as the application gives it, for `executable`.
inline LoginItemDefinition workerDefinition(const std::filesystem::path& executable) {
    return {.unitName = "com.quenvik.vantely.link.after-login",
            .description = "Vantely Link after-login worker",
            .autostartName = "Vantely Link worker",
            .executable = executable,
            .arguments = {"--after-login-worker"},
            .environment = {{"VANTELY_LINK_WORKER_POLICY_REVISION", "1"}, {"XDG_CONFIG_HOME", "/home/someone/.config"}},
            .socketPath = "/run/user/1000/vantely-link/after-login.sock",
            .lockPath = "/run/user/1000/vantely-link/worker.lock"};
}

/// An executable program at `path` (a copy of true(1)), its folders made.
inline void placeProgram(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file("/bin/true", path, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace vantely::login::testing
