#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "Platform/Files/OwnedDescriptor.hpp"

// The strict form of a private folder and file, for files that another
// process of the user's (or a second copy of ours) shares: a folder of the
// effective user with mode exactly 0700, and in it regular files of the user
// with mode exactly 0600 and one link. Nothing is reached through a symbolic
// link at the last step, and everything is close-on-exec. What fails a check
// is refused, never repaired: the program must not take over what it did not
// make so.

namespace vantely::files {

/// Makes the missing folders of `path`, each 0700 whatever the umask; the
/// existing ones are taken as they are. Throws std::system_error with the
/// errno of the call that failed.
void makeMissingFolders(const std::filesystem::path& path);

/// Makes the folder `name` in `parent` (a folder descriptor, or AT_FDCWD with
/// a path) with mode exactly 0700; one that exists already is left as it is.
/// Throws std::system_error with the errno of the call that failed.
void makePrivateFolder(int parent, const std::filesystem::path& name);

/// Opens the folder `name` in `parent` (O_DIRECTORY, O_NOFOLLOW). Throws
/// std::system_error: the errno of the open, FilesError::symbolicLink, or
/// FilesError::notPrivate unless it is the effective user's with mode exactly 0700.
OwnedDescriptor openPrivateFolder(int parent, const std::filesystem::path& name);

enum class PrivateFileAccess {
    /// Read-only; the file must exist.
    read,
    /// Read and write, every write at the end (a writer may look at what it
    /// appends to); made with mode 0600 when missing.
    append,
};

/// Opens the file `name` in the open folder `folder` (O_NOFOLLOW, O_NONBLOCK,
/// so neither a link nor a FIFO can hold the caller). Throws
/// std::system_error: the errno of the open (ENOENT also for a file removed
/// while it was opened), or FilesError::notPrivate unless it is a regular
/// file of the effective user with mode exactly 0600 and one link (closed
/// again before the throw).
OwnedDescriptor openPrivateFile(int folder, const std::string& name, PrivateFileAccess access);

}  // namespace vantely::files
