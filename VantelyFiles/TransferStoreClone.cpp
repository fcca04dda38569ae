/*
 * Asks the file system for an open file's inode flags; a failed ioctl counts as a refusal.
 */
#include "VantelyFiles/TransferStoreClone.hpp"

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace vantely::transfer_store {

bool flagsAllowClone(int file) {
    int flags = 0;
    return ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) == 0;
}

}  // namespace vantely::transfer_store
