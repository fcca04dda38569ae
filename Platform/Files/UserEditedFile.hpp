#pragma once

#include <cstddef>
#include <filesystem>

#include "Platform/Core/Bytes.hpp"

// A file the user writes by hand (with any editor, so with the mode the umask
// gives) and the program only reads, such as its settings: a regular file,
// not reached through a symbolic link at the last step, of the effective
// user (or of root, where a system file may be named), that neither the
// group nor others may write, read whole up to a bound.

namespace vantely::files {

enum class UserEditedFileOwner {
    /// The effective user only.
    user,
    /// The effective user or root (a system file, such as an authority's certificate).
    userOrRoot,
};

/// The whole file at `path`, read through O_NOFOLLOW and O_NONBLOCK. Throws
/// std::system_error naming the path: the errno of the open or read (ENOENT
/// for a missing file), FilesError::symbolicLink for a link,
/// FilesError::notPrivate for a file that is not regular, of another owner or
/// open to writes by the group or others, FilesError::tooLarge for one of more
/// than `limit` bytes.
Bytes readUserEditedFile(const std::filesystem::path& path, std::size_t limit,
                         UserEditedFileOwner owner = UserEditedFileOwner::user);

}  // namespace vantely::files
