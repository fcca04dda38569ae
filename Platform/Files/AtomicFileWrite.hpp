#pragma once

#include <sys/types.h>

#include <string>
#include <system_error>

#include "Platform/Core/Bytes.hpp"

namespace vantely::files {

// Whole files written so that a reader, or the next process after a crash,
// finds the old file or the new one and never a part: the data goes to a
// temporary file in the same folder and is synced before the file gets its
// name, and the folder is synced after. The temporary file has no name while
// it is written where the file system allows (O_TMPFILE); elsewhere, and for
// the moment before a rename, it is ".<name>.<16 hex digits>.tmp", under an
// exclusive flock for as long as its writer lives. `directory` is an open
// folder (see openPrivateDirectory); `name` a file name in it, no path.
// A failure throws std::system_error with the errno of the step that failed
// and leaves no temporary file behind; up to the rename or link it leaves the
// old file as it was, and after it (the folder's sync, FolderSyncFailure) the
// new file in place but not known to survive a crash.

/// The failure of the last step alone: the file has its name, and every
/// reader sees it, but the folder's sync failed.
struct FolderSyncFailure : std::system_error {
    using std::system_error::system_error;
};

/// Puts `data` at `name` with exactly `mode`, replacing what has the name
/// (a file, or a link, which is not followed) with one rename.
void replaceFile(int directory, const std::string& name, ByteView data, mode_t mode);

/// Puts `data` at `name` with exactly `mode` where nothing has that name
/// yet; EEXIST (std::errc::file_exists) when something has, which is left
/// as it is.
void createFile(int directory, const std::string& name, ByteView data, mode_t mode);

/// Removes the temporary files that writes of `name` killed mid-way left in
/// `directory`, leaving those a live writer holds; best effort, it never
/// fails.
void removeLeftoverTemporaryFiles(int directory, const std::string& name);

}  // namespace vantely::files
