#pragma once

#include <string>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Files/PrivateDirectory.hpp"
#include "Platform/Files/PrivateFile.hpp"

// The after-login files' folders, files and locks, opened through
// Platform/Files and failing as the intent store reports it
// (WorkerIntentFailure): what cannot be opened, a symbolic link included, is
// `unavailable`; what opens but is not private as required is `corruptState`;
// a lock held elsewhere is `busy`, at once, never waited for. Everything is
// close-on-exec, so no child process inherits a lock.

namespace vantely {

/// Opens `directory` as files::openSharedPrivateDirectory does, making what
/// is missing (0700): nothing on the way a link, each folder the effective
/// user's and closed to others, the last one with mode exactly 0700. A
/// folder that cannot be made or opened as a folder throws the
/// std::system_error of the call unchanged.
files::OwnedDescriptor openAfterLoginFolder(const files::PrivateDirectory& directory);

/// Opens the program's folder in the login's runtime folder, making the
/// program's part when missing (the login's base must exist): each the
/// effective user's with mode exactly 0700 and none a link. Any failure is
/// `unavailable`: the login offers no place for a lock of this machine.
files::OwnedDescriptor openAfterLoginRuntimeFolder(const files::PrivateDirectory& directory);

/// Opens `name` in the open folder `folder`: a regular file of the effective
/// user with mode exactly 0600 and one link (made so when `access` appends
/// and it is missing).
files::OwnedDescriptor openAfterLoginFile(int folder, const std::string& name, files::PrivateFileAccess access);

/// How a lock file is held: readers share it, a writer or owner holds it alone.
enum class AfterLoginLockKind { shared, exclusive };

/// Opens the lock file `name` in `folder`, making it when missing, and takes
/// its lock of `kind` without waiting; closing the descriptor releases it.
files::OwnedDescriptor takeAfterLoginLock(int folder, const std::string& name,
                                          AfterLoginLockKind kind = AfterLoginLockKind::exclusive);

}  // namespace vantely
