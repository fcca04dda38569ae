/*
 * Opens a folder by walking down from its base, each part opened relative to the descriptor of the
 * one before, so renaming a folder already passed cannot redirect the walk. The base is opened by
 * path and taken as it is, while each part below it must pass isPrivateFolder. The shared form
 * walks to the parent in the same way, then leaves the last part to the stricter functions of
 * PrivateFile.
 */
#include "Platform/Files/PrivateDirectory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "Platform/Files/FilesError.hpp"
#include "Platform/Files/PrivateFile.hpp"

namespace vantely::files {
namespace {

namespace fs = std::filesystem;

// O_NOFOLLOW is left out because the base may be a symbolic link; openPart adds it for the parts
// below.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr mode_t folderMode = 0700;

[[noreturn]] void fail(std::error_code error, const fs::path& path) { throw std::system_error(error, path.string()); }
[[noreturn]] void fail(int error, const fs::path& path) { fail(std::error_code(error, std::generic_category()), path); }

OwnedDescriptor openBase(const PrivateDirectory& directory, DirectoryCreation creation) {
    // An empty base means the current folder; open("") would fail with ENOENT.
    const fs::path base = directory.base.empty() ? fs::path(".") : directory.base;
    OwnedDescriptor folder(::open(base.c_str(), folderFlags));
    if (!folder.isOpen() && errno == ENOENT && creation == DirectoryCreation::madeWhenMissing &&
        directory.baseMayBeMade) {
        makeMissingFolders(base);
        folder = OwnedDescriptor(::open(base.c_str(), folderFlags));
    }
    if (!folder.isOpen()) fail(errno, base);
    return folder;
}

/// A folder of the effective user that nobody else may enter or list.
bool isPrivateFolder(int fd) {
    struct stat status {};
    // Mode 0750 & 077 leaves 050 and is refused, while 0700 and 0500 both pass, as the owner's
    // bits are not compared.
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}

/// The folder `name` in `parent`, whose path is `path`.
OwnedDescriptor openPart(int parent, const fs::path& name, DirectoryCreation creation, const fs::path& path) {
    OwnedDescriptor folder(::openat(parent, name.c_str(), folderFlags | O_NOFOLLOW));
    if (!folder.isOpen() && errno == ENOENT && creation == DirectoryCreation::madeWhenMissing) {
        // When another process makes the folder first, mkdirat gives EEXIST and the open below
        // takes that folder, under the same check.
        if (::mkdirat(parent, name.c_str(), folderMode) == 0) {
            // Set by name: a folder made 0000 by the umask could not be opened
            // first. Whatever then holds the name is checked once opened.
            if (::fchmodat(parent, name.c_str(), folderMode, 0) != 0 || ::fsync(parent) != 0) fail(errno, path);
        } else if (errno != EEXIST) {
            fail(errno, path);
        }
        // The swap leaves -1 in the temporary, so its destructor calls no close and errno is still
        // this open's.
        folder = OwnedDescriptor(::openat(parent, name.c_str(), folderFlags | O_NOFOLLOW));
    }
    if (!folder.isOpen()) {
        // Kept now, since the fstatat below may overwrite errno.
        int error = errno;
        // O_NOFOLLOW with O_DIRECTORY reports a link as ENOTDIR: say what it is.
        struct stat status {};
        if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
            fail(FilesError::symbolicLink, path);
        fail(error, path);
    }
    if (!isPrivateFolder(folder.get())) fail(FilesError::notPrivate, path);
    return folder;
}

}  // namespace

OwnedDescriptor openPrivateDirectory(const PrivateDirectory& directory, DirectoryCreation creation) {
    // Normalizing moves any climb out of the base to the front: "a/../../b" becomes "../b" and is
    // refused, "a/../b" becomes "b" and passes. Looking at the first part is then enough.
    const fs::path below = directory.below.lexically_normal();
    if (below.has_root_path() || (!below.empty() && *below.begin() == ".."))
        throw std::invalid_argument("a private folder's path leaves its base: " + directory.below.string());
    OwnedDescriptor folder = openBase(directory, creation);
    fs::path path = directory.base;
    for (const auto& part : below) {
        // A trailing slash yields an empty last part, and a path that folds to nothing yields ".".
        if (part.empty() || part == ".") continue;
        path /= part;
        // The parent stays open until openPart has returned; the assignment then swaps it into the
        // temporary, which closes it.
        folder = openPart(folder.get(), part, creation, path);
    }
    return folder;
}

OwnedDescriptor openSharedPrivateDirectory(const PrivateDirectory& directory) {
    const fs::path below = directory.below.lexically_normal();
    // "a/b/" has no filename and "a/.." normalizes to ".", so neither names a last folder to make.
    if (!below.has_filename() || below.filename() == "." || below.filename() == "..")
        throw std::invalid_argument("a shared private folder needs a folder of its own: " + directory.below.string());
    // A `below` of "../x" gets past the check above, but its parent ".." is refused in this call.
    const OwnedDescriptor parent = openPrivateDirectory({directory.base, below.parent_path(), directory.baseMayBeMade},
                                                        DirectoryCreation::madeWhenMissing);
    makePrivateFolder(parent.get(), below.filename());
    return openPrivateFolder(parent.get(), below.filename());
}

}  // namespace vantely::files
