#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace vantely::testing {

/// How many sockets this process has open: a test that counts them before and
/// after shows that nothing it started left a socket behind. Only sockets count,
/// because the sanitizers' runtimes briefly open files of their own (such as
/// /proc/self/maps when a thread starts) at moments no test can foresee.
inline std::size_t openSocketCount() {
    std::size_t sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("socket:")) ++sockets;
    }
    return sockets;
}

}  // namespace vantely::testing
