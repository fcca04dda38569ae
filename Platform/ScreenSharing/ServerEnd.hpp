#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The process at the other end of a loopback TCP connection this process
// made: the kernel's socket diagnostics name the socket whose address pair
// is our connection's mirror image, with its owner and inode; /proc tells
// which processes hold that inode, as whom they run and from which file.
// This identifies the server that accepted our exact connection, not
// whatever happens to listen on the port.

namespace vantely::screensharing {

/// One process holding the server's socket.
struct ServerProcess {
    pid_t pid = 0;
    uid_t realUID = 0;
    uid_t effectiveUID = 0;
    /// The state letter of /proc/PID/stat (field 3): R, S, D, Z, X, ...
    char state = '?';
    /// readlink of /proc/PID/exe without a " (deleted)" suffix; nothing when unreadable.
    std::optional<std::string> executable;
    /// The link ended in " (deleted)": the file it ran from is gone.
    bool executableDeleted = false;
};

/// The accepted socket at the far end of our connection.
struct ServerEnd {
    uid_t socketUID = 0;
    /// 0 while the server has not accepted the connection yet.
    std::uint64_t inode = 0;
    /// Every process with a descriptor for the socket, by ascending pid; empty
    /// before the accept (inode 0) or when none can be seen.
    std::vector<ServerProcess> holders;
};

/// No socket of this machine is the far end of the connection (it is not
/// a TCP socket connected on this machine, or the far end has gone).
struct ServerEndMissing {};

/// The kernel or /proc could not be read: worth asking again (EAGAIN,
/// ENOBUFS, EINTR, EIO, ...). `error` is the errno.
struct ServerEndQueryFailed {
    int error = 0;
};

using ServerEndLookup = std::variant<ServerEnd, ServerEndMissing, ServerEndQueryFailed>;

/// Looks up the far end of `connectedSocket` (IPv4 or IPv6 TCP) in the
/// socket's own network namespace (with privilege; without, the calling
/// thread's, where an unprivileged process's sockets are). Processes that vanish or whose
/// descriptors cannot be listed (another user's, without privilege) are
/// skipped, not failures. Blocks on netlink and /proc.
ServerEndLookup serverEndOf(int connectedSocket);

/// The fields of /proc/PID/status and /proc/PID/stat that a holder needs,
/// parsed from their texts; nothing when either is malformed.
std::optional<ServerProcess> processFromStatus(pid_t pid, const std::string& status, const std::string& stat);

}  // namespace vantely::screensharing
