#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The /proc readers behind the server-end lookup; not part of the folder's
// interface. Every read is bounded, and every failure is an errno so the
// lookup can tell a process that went away from a /proc that failed.

namespace vantely::screensharing::proc {

/// /proc/PID/status and /proc/PID/stat are a few KiB; a longer text is not one of them.
inline constexpr std::size_t largestStatusText = 64 * 1024;

/// The errors of a process that ended, or whose entries we may not read:
/// the process is passed over, the lookup goes on.
bool passedOver(int error);

/// A /proc file's text, read whole up to `limit` bytes.
struct ProcText {
    std::string text;
    /// 0, or the errno that stopped the read (EFBIG past the limit).
    int error = 0;
};
ProcText readProcText(const std::string& path, std::size_t limit);

/// The processes with a descriptor for socket `inode`, by ascending pid.
struct SocketHolderPids {
    std::vector<pid_t> pids;
    /// 0, or the errno that kept /proc from being read.
    int error = 0;
};
SocketHolderPids pidsHoldingSocket(std::uint64_t inode);

/// Where a process runs from, as /proc/PID/exe names it.
struct ExecutableLink {
    /// The path without a " (deleted)" suffix; nothing when unreadable.
    std::optional<std::string> path;
    bool deleted = false;
};
ExecutableLink executableOf(pid_t pid);

}  // namespace vantely::screensharing::proc
