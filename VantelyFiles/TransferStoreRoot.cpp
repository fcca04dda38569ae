/*
 * Opens a store root and checks it through its descriptor, and separately makes the process's own
 * root.
 */
#include "VantelyFiles/TransferStoreRoot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Files/PrivateDirectory.hpp"
#include "Platform/Files/UserDirectories.hpp"

namespace vantely::transfer_store {

files::OwnedDescriptor openPrivateRoot(const std::filesystem::path& root) {
    files::OwnedDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    // fstat judges the folder that was opened, even if its name is replaced meanwhile.
    if (!folder.isOpen() || ::fstat(folder.get(), &status) != 0) return {};
    // 077 covers the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050 and is
    // refused.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) return {};
    return folder;
}

std::filesystem::path processRoot() {
    const files::PrivateDirectory root =
        files::userDirectory(files::UserDirectory::cache, files::UserEnvironment::ofProcess()) / "transfer";
    files::openPrivateDirectory(root, files::DirectoryCreation::madeWhenMissing);
    return root.path();
}

}  // namespace vantely::transfer_store
