#include "Platform/Files/PrivateFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Platform/Files/AtomicFileWrite.hpp"
#include "Platform/Files/FilesError.hpp"

namespace vantely::files {
namespace {

namespace fs = std::filesystem;

constexpr mode_t privateFolderMode = 0700;
constexpr mode_t privateFileMode = 0600;
constexpr int privateFileFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

[[noreturn]] void privateFail(std::error_code error, const fs::path& path) {
    throw std::system_error(error, path.string());
}
[[noreturn]] void privateFail(int error, const fs::path& path) {
    privateFail(std::error_code(error, std::generic_category()), path);
}

bool isExactlyPrivate(const struct stat& status, mode_t mode) {
    return status.st_uid == ::geteuid() && (status.st_mode & 07777) == mode;
}

/// Opens `name`, making it first when appending and it is missing. It is
/// made whole with its exact mode before it gets its name, so a second
/// opener never meets it half made (with the mode the umask left).
OwnedDescriptor openOrMakeFile(int folder, const std::string& name, PrivateFileAccess access) {
    if (access == PrivateFileAccess::read)
        return OwnedDescriptor(::openat(folder, name.c_str(), O_RDONLY | privateFileFlags));
    constexpr int appendFlags = O_RDWR | O_APPEND | privateFileFlags;
    OwnedDescriptor file(::openat(folder, name.c_str(), appendFlags));
    if (file.isOpen() || errno != ENOENT) return file;
    try {
        createFile(folder, name, {}, privateFileMode);
    } catch (const std::system_error& failure) {
        // Another writer made it first: open theirs.
        if (failure.code() != std::errc::file_exists) {
            errno = failure.code().value();
            return OwnedDescriptor();
        }
    }
    return OwnedDescriptor(::openat(folder, name.c_str(), appendFlags));
}

}  // namespace

void makeMissingFolders(const fs::path& path) {
    fs::path partial;
    for (const auto& part : path) {
        partial /= part;
        if (::mkdir(partial.c_str(), privateFolderMode) == 0) {
            if (::chmod(partial.c_str(), privateFolderMode) != 0) privateFail(errno, partial);
        } else if (errno != EEXIST) {
            privateFail(errno, partial);
        }
    }
}

void makePrivateFolder(int parent, const fs::path& name) {
    if (::mkdirat(parent, name.c_str(), privateFolderMode) == 0) {
        // Set by name: a folder made 0000 by the umask could not be opened
        // first. Whatever then holds the name is checked when opened.
        if (::fchmodat(parent, name.c_str(), privateFolderMode, 0) != 0) privateFail(errno, name);
    } else if (errno != EEXIST) {
        privateFail(errno, name);
    }
}

OwnedDescriptor openPrivateFolder(int parent, const fs::path& name) {
    OwnedDescriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen()) {
        const int error = errno;
        // O_NOFOLLOW with O_DIRECTORY reports a link as ENOTDIR: say what it is.
        struct stat status {};
        if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
            privateFail(FilesError::symbolicLink, name);
        privateFail(error, name);
    }
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) privateFail(errno, name);
    if (!S_ISDIR(status.st_mode) || !isExactlyPrivate(status, privateFolderMode))
        privateFail(FilesError::notPrivate, name);
    return folder;
}

OwnedDescriptor openPrivateFile(int folder, const std::string& name, PrivateFileAccess access) {
    OwnedDescriptor file = openOrMakeFile(folder, name, access);
    if (!file.isOpen()) privateFail(errno, name);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) privateFail(errno, name);
    // Removed or replaced between the open and now: the name is gone.
    if (status.st_nlink == 0) privateFail(ENOENT, name);
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || !isExactlyPrivate(status, privateFileMode))
        privateFail(FilesError::notPrivate, name);
    return file;
}

}  // namespace vantely::files
