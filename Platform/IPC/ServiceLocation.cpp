/*
 * Works out the socket and lock paths of a named service and prepares the private folder that
 * holds them. The steps run from harmless to lasting: the name, the path length and the runtime
 * directory are checked before the folder is opened or made, so a refused request leaves nothing
 * behind. Errors of the file layer that have a meaning here are turned into IPCError codes, and
 * others pass through unchanged.
 */
#include "Platform/IPC/ServiceLocation.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "Platform/Files/FilesError.hpp"
#include "Platform/Files/PrivateDirectory.hpp"
#include "Platform/IPC/IPCError.hpp"

namespace vantely::ipc {
namespace {

namespace fs = std::filesystem;

/// sun_path holds the path and its terminating NUL.
constexpr std::size_t longestSocketPath = sizeof(sockaddr_un::sun_path) - 1;

[[noreturn]] void fail(std::error_code error, const fs::path& path) { throw std::system_error(error, path.string()); }

/// The login's runtime directory, taken as it is (no link followed): a
/// directory of the effective user that only the user may use.
void checkRuntimeBase(const fs::path& base) {
    struct stat status {};
    if (::lstat(base.c_str(), &status) != 0) fail({errno, std::generic_category()}, base);
    // The mask 07777 covers the setuid, setgid and sticky bits too, so 01700 is refused just like
    // 0755.
    bool safe = S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
    if (!safe) fail(IPCError::runtimeDirectoryUnsafe, base);
}

bool isUnsafeFolder(const std::error_code& error) {
    return error == files::FilesError::notPrivate || error == files::FilesError::symbolicLink ||
           error == std::errc::not_a_directory;
}

}  // namespace

ServiceLocation serviceLocation(const std::string& name, const files::UserEnvironment& environment) {
    // The name gets a suffix and is joined to the folder, so a slash would lead elsewhere and a
    // NUL would cut the path short in system calls.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw std::invalid_argument("a service name must be a plain file name: " + name);
    files::PrivateDirectory directory;
    try {
        directory = files::userDirectory(files::UserDirectory::runtime, environment);
    } catch (const std::system_error& error) {
        if (error.code() == files::FilesError::noRuntimeDirectory)
            throw std::system_error(IPCError::noRuntimeDirectory);
        throw;
    }
    ServiceLocation location{directory.path() / (name + ".sock"), directory.path() / (name + ".lock")};
    // On Linux sun_path has 108 bytes, so a path of 107 bytes passes and one of 108 is refused.
    if (location.socketPath.native().size() > longestSocketPath) fail(IPCError::socketPathTooLong, location.socketPath);
    checkRuntimeBase(directory.base);
    try {
        files::openPrivateDirectory(directory, files::DirectoryCreation::madeWhenMissing);
    } catch (const std::system_error& error) {
        if (isUnsafeFolder(error.code())) fail(IPCError::runtimeDirectoryUnsafe, directory.path());
        throw;
    }
    return location;
}

}  // namespace vantely::ipc
