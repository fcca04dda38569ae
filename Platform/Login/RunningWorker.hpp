#pragma once

#include <filesystem>
#include <optional>

#include <sys/types.h>

namespace vantely::login {

/// The process that listens on `socketPath`, when it runs as this user
/// (SO_PEERCRED, read on connect) and its /proc/PID/exe resolves to where
/// `executable` resolves; nothing when nobody listens (no socket, refused)
/// or the listener is not that.
std::optional<pid_t> runningWorker(const std::filesystem::path& socketPath, const std::filesystem::path& executable);

/// Sends SIGTERM to runningWorker's process, if there is one; whether it did.
bool stopRunningWorker(const std::filesystem::path& socketPath, const std::filesystem::path& executable);

}  // namespace vantely::login
