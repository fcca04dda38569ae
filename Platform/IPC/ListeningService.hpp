#pragma once

#include <optional>
#include <string>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Files/UserDirectories.hpp"
#include "Platform/IPC/ServiceLocation.hpp"

// The start of a local service's process: one instance per service name and
// login, held by a lock beside the socket, and the socket made to listen by
// the process that serves it, because a client's SO_PEERCRED names the
// process that called listen(2).

namespace vantely::ipc {

enum class ServiceStart {
    /// Forks: the calling process returns only in the child, which serves;
    /// the parent exits once the child listens (0) or has failed (1), so
    /// whoever started it may connect as soon as it has exited.
    background,
    /// Serves in the calling process (tests, a supervisor that keeps it).
    foreground,
};

/// A service holding its instance lock and listening.
struct ListeningService {
    /// Bound and listening, close-on-exec.
    files::OwnedDescriptor listening;
    ServiceLocation location;
    /// Holds the instance lock for as long as it is open; the file names the
    /// serving pid in decimal.
    files::OwnedDescriptor instanceLock;
};

/// A Unix stream socket bound at `socketPath` and listening, close-on-exec,
/// after removing whatever file was left there: call it only while holding
/// the lock that makes this process the path's one server. Throws
/// std::system_error with the errno of the call that failed.
files::OwnedDescriptor listenReplacingStaleSocket(const std::filesystem::path& socketPath);

/// Starts serving `name` at its location under `environment`. In the
/// background, call it before any thread exists: the child starts a new
/// session and sets umask(077) first. Then: the location checked, the
/// instance lock taken (flock on `<name>.lock`, O_NOFOLLOW, 0600), the pid
/// written, a stale socket file removed (only while holding the lock), bind
/// and listen. Nothing when another instance holds the lock: it serves, and
/// the caller exits 0. Throws std::system_error (ServiceLocation's errors,
/// or the errno of the call that failed).
std::optional<ListeningService> startListeningService(const std::string& name,
                                                      const files::UserEnvironment& environment, ServiceStart start);

}  // namespace vantely::ipc
