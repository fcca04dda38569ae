#pragma once

#include <filesystem>
#include <string>

#include "Platform/Runtime/CancellationToken.hpp"
#include "VantelyFiles/RemoteFileTreeLimits.hpp"
#include "VantelyFiles/RemoteTransferItem.hpp"

// Building a transfer item from the local file system, by descriptor: each
// child is reached with fstatat and openat relative to its directory, so no
// path is resolved twice and nothing can be swapped underneath through a
// path. Internal to the transfer items; RemoteTransferOperations runs it off
// the caller's thread.

namespace vantely::transfer_tree {

/// The item of the file or directory at `url` (absolute), whose root is
/// called `name`. Every file is copied into the transfer store, bounded by
/// the size read before the copy, and every object is checked unchanged
/// (size, modification and status-change times) once it has been read.
/// Fails with `Failure<RemoteFileTransferError>` only: invalidPath (a
/// relative path, a name or a path length breaking the rules, a duplicate, a
/// name that is not UTF-8), tooLarge, invalidContent (something changed
/// while read), unsupportedFileKind (anything but a regular file or a
/// directory; a symbolic link as the root is storageFailure, as it cannot be
/// opened), cancelled (when `task` is), storageFailure. On failure every copy
/// made so far is let go.
RemoteTransferItem walkedItem(const std::filesystem::path& url, const std::string& name,
                              const RemoteFileTreeLimits& limits, const runtime::CancellationToken& task);

}  // namespace vantely::transfer_tree
