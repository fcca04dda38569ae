#pragma once

#include <filesystem>

// Who is at the other end of a connected Unix stream socket. Both halves of
// a local service ask before a byte passes: the same effective user
// (SO_PEERCRED), running the expected executable (/proc/PID/exe), and really
// holding the other end (its socket's inode, from the kernel's socket
// diagnostics, among /proc/PID/fd), so that a pid reused since the connect
// cannot pass for the process that made it. A process still running the
// expected program after an upgrade replaced its file passes too. Every read
// of /proc is bounded.

namespace vantely::ipc {

enum class PeerCheck {
    passed,
    /// Another user, another executable, or the peer is gone.
    refused,
    /// The right user and executable, but no descriptor of that process
    /// holds the other end (yet: a service holds it once it has accepted).
    socketNotHeld,
};

/// `expectedExecutable` is compared as it is: resolve it with realpath first.
PeerCheck checkPeer(int connectedSocket, const std::filesystem::path& expectedExecutable);

}  // namespace vantely::ipc
