#pragma once

#include <string>

// The service's state file holds groups, invitations and redemption
// verifiers: it is made 0600 whatever the umask before SQLite opens it, and
// SQLite gives its write-ahead log and shared-memory index the mode of the
// main file. Its folder must be closed to writes by the group and others,
// who could otherwise replace the files.

namespace vantely::service {

/// Makes or opens the state file at `path` (":memory:" is left alone): a
/// regular file of the effective user, not reached through a symbolic link,
/// mode 0600, and the same mode for a "-wal" or "-shm" beside it that an
/// earlier run left. Throws ServiceDatabaseError naming the file or folder
/// that cannot be made private. Returns `path`.
const std::string& makePrivateStateFile(const std::string& path);

}  // namespace vantely::service
