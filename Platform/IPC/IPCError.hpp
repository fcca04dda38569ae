#pragma once

#include <system_error>
#include <type_traits>

namespace vantely::ipc {

/// Why a local service cannot be reached or served, besides the errno values
/// of the calls that failed.
enum class IPCError {
    /// XDG_RUNTIME_DIR is unset or not an absolute path: sockets have no
    /// place, and none elsewhere (such as /tmp) would be closed to others.
    noRuntimeDirectory = 1,
    /// The runtime directory, or ours inside it, is a symbolic link, not a
    /// directory, not the user's, or open to the group or others.
    runtimeDirectoryUnsafe,
    /// The socket's path does not fit a Unix socket address (107 bytes).
    socketPathTooLong,
    /// The service could be neither reached nor started.
    serviceUnavailable,
    /// The connection ended (closed, failed, or broke the framing) before
    /// the answer came.
    connectionEnded,
    /// A frame that breaks the framing: too short, of no known kind, or
    /// longer than even a drained document may be.
    illFormedFrame,
};

const std::error_category& ipcErrorCategory();
std::error_code make_error_code(IPCError error);

}  // namespace vantely::ipc

template <>
struct std::is_error_code_enum<vantely::ipc::IPCError> : std::true_type {};
