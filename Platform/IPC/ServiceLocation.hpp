#pragma once

#include <filesystem>
#include <string>

#include "Platform/Files/UserDirectories.hpp"

// Where a local service of this login listens: `<name>.sock` and its
// instance lock `<name>.lock` in `$XDG_RUNTIME_DIR/vantely-link/`. The
// runtime directory is the login's, so it is checked rather than made, and
// nothing ever falls back to a shared folder such as /tmp, where another
// user could stand in for the service.

namespace vantely::ipc {

struct ServiceLocation {
    std::filesystem::path socketPath;
    std::filesystem::path lockPath;
};

/// The location of service `name` (a plain file name) under
/// `environment.runtimeDirectory`, whose `vantely-link/` is made 0700 when
/// missing. The runtime directory must be absolute and itself (lstat: no
/// symbolic link) a directory of the effective user with mode 0700; ours
/// inside it the same. Nothing is made when a check fails.
///
/// Throws std::system_error: IPCError::noRuntimeDirectory,
/// IPCError::runtimeDirectoryUnsafe, IPCError::socketPathTooLong, or the
/// errno of the call that failed; std::invalid_argument for a name that is
/// not a plain file name.
ServiceLocation serviceLocation(const std::string& name, const files::UserEnvironment& environment);

}  // namespace vantely::ipc
