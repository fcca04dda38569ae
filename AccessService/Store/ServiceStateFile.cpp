/*
 * Prepares the state file on disk before a database is opened on it. The parent folder is checked
 * first, then the main file is created or opened, and last come the files an earlier run may have
 * left beside it. Owner, type and mode are read and changed through the open descriptor, so a
 * rename in between cannot switch the file. The first failure throws, with the steps before it
 * already done.
 */
#include "AccessService/Store/ServiceStateFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "AccessService/Store/SQLiteConnection.hpp"
#include "Platform/Files/OwnedDescriptor.hpp"

namespace vantely::service {
namespace {

namespace fs = std::filesystem;

constexpr mode_t stateFileMode = 0600;

[[noreturn]] void stateFail(const std::string& path, const std::string& reason) {
    throw ServiceDatabaseError("The service's state " + path + " " + reason + ".");
}

void requirePrivateFolder(const fs::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) stateFail("folder " + folder.string(), std::strerror(errno));
    // Only write bits count: 0755 passes, 0775 is refused.
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        stateFail("folder " + folder.string(), "may be written by others than its owner");
}

/// Gives the open file exactly the state file's mode; refuses one that is not the user's regular file.
void makePrivate(const files::OwnedDescriptor& file, const std::string& path) {
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) stateFail("file " + path, std::strerror(errno));
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        stateFail("file " + path, "is not a regular file of this user");
    // The mask 07777 includes the setuid, setgid and sticky bits, so 04600 is also reset.
    if ((status.st_mode & 07777) != stateFileMode && ::fchmod(file.get(), stateFileMode) != 0)
        stateFail("file " + path, std::strerror(errno));
}

}  // namespace

const std::string& makePrivateStateFile(const std::string& path) {
    if (path == ":memory:") return path;
    // A bare file name has an empty parent path and means the current folder.
    const fs::path parent = fs::path(path).parent_path();
    requirePrivateFolder(parent.empty() ? fs::path(".") : parent);
    // The umask can take bits away from the mode given here, so makePrivate still has to set it.
    files::OwnedDescriptor main(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, stateFileMode));
    if (!main.isOpen()) stateFail("file " + path, std::strerror(errno));
    makePrivate(main, path);
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string beside = path + suffix;
        // Without O_CREAT an absent file stays absent; ENOENT is the normal case after this.
        files::OwnedDescriptor left(::open(beside.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (left.isOpen()) makePrivate(left, beside);
        else if (errno != ENOENT) stateFail("file " + beside, std::strerror(errno));
    }
    return path;
}

}  // namespace vantely::service
