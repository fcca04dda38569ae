/*
 * Reads a whole file after checking it through its open descriptor. The order of open, fstat and
 * read makes the checks and the content concern the same file, even when the name is given to
 * another meanwhile.
 */
#include "Platform/Files/UserEditedFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Platform/Files/DescriptorIO.hpp"
#include "Platform/Files/FilesError.hpp"
#include "Platform/Files/OwnedDescriptor.hpp"

namespace vantely::files {
namespace {

bool ownedAsAllowed(uid_t uid, UserEditedFileOwner owner) {
    return uid == ::geteuid() || (owner == UserEditedFileOwner::userOrRoot && uid == 0);
}

}  // namespace

Bytes readUserEditedFile(const std::filesystem::path& path, std::size_t limit, UserEditedFileOwner owner) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait; this way it opens and the
    // S_ISREG test refuses it.
    OwnedDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) {
        if (errno == ELOOP) throw std::system_error(FilesError::symbolicLink, path.string());
        throw std::system_error(errno, std::generic_category(), path.string());
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) throw std::system_error(errno, std::generic_category(), path.string());
    // Reading by others is allowed: 0644 passes, 0664 does not.
    if (!S_ISREG(status.st_mode) || !ownedAsAllowed(status.st_uid, owner) || (status.st_mode & (S_IWGRP | S_IWOTH)))
        throw std::system_error(FilesError::notPrivate, path.string());
    // One byte past the bound tells a file that is too large from one that fills it.
    Bytes content = readUpTo(file.get(), limit + 1);
    // With a limit of 100, 100 bytes pass and 101 throw.
    if (content.size() > limit) throw std::system_error(FilesError::tooLarge, path.string());
    return content;
}

}  // namespace vantely::files
