#pragma once

#include <filesystem>

#include "Platform/Files/OwnedDescriptor.hpp"

namespace vantely::files {

/// Where a private folder is: `base`, a folder of the user's choosing taken
/// as it is (its path may pass through symbolic links, as a home on another
/// disk does), and `below`, the relative path under it of the folders this
/// program owns. Each of those belongs to the user and is closed to the group
/// and to others, and none is reached through a symbolic link.
struct PrivateDirectory {
    std::filesystem::path base;
    std::filesystem::path below;
    /// Whether the base's missing folders may be made (0700); the runtime
    /// base is the login's to make, and must exist.
    bool baseMayBeMade = true;

    /// The folder at `path` as one the program owns: that folder checked,
    /// the folders holding it taken as they are.
    static PrivateDirectory ownedAt(const std::filesystem::path& path) {
        const auto folder = path.has_filename() ? path : path.parent_path();
        return {folder.parent_path(), folder.filename()};
    }

    std::filesystem::path path() const { return base / below; }
    /// The folder `name` (a relative path) under this one, private as well.
    PrivateDirectory operator/(const std::filesystem::path& name) const { return {base, below / name, baseMayBeMade}; }
};

enum class DirectoryCreation { existingOnly, madeWhenMissing };

/// Opens `directory` as a folder, close-on-exec: its base by path, then each
/// part of `below` with openat and O_NOFOLLOW from the one before, each
/// checked to be owned by the effective user with no permission for the
/// group or others. With `madeWhenMissing`, missing folders are made with
/// exactly mode 0700 whatever the umask, and the folder holding each is
/// synced. An existing folder that fails the check is refused, never
/// tightened: a program must not quietly take over what it did not make so.
/// A `below` that leaves the base (absolute, or ".." past it) throws
/// std::invalid_argument.
///
/// Throws std::system_error: ENOENT for a missing folder not to be made,
/// FilesError::symbolicLink, FilesError::notPrivate, or the errno of the
/// call that failed (ENOTDIR for a file in a folder's place).
OwnedDescriptor openPrivateDirectory(const PrivateDirectory& directory, DirectoryCreation creation);

/// Opens `directory` in the strict form of a folder that processes share
/// (see PrivateFile.hpp), making what is missing: the folders above its last
/// one as openPrivateDirectory opens them, then the last one made when
/// missing (makePrivateFolder) and opened as openPrivateFolder opens it, with
/// mode exactly 0700. Throws what those throw.
OwnedDescriptor openSharedPrivateDirectory(const PrivateDirectory& directory);

}  // namespace vantely::files
