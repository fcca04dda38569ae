#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "VantelyFiles/OwnedFile.hpp"

namespace vantely {

int OwnedFile::cloneFile(int source, int directory, const char* destination, int flags) {
    if (flags != 0) {
        errno = EINVAL;
        return -1;
    }
    const int clone = ::openat(directory, destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (clone < 0) return -1;
    // File systems without shared extents (ext4, tmpfs) refuse FICLONE; the
    // caller then copies the bytes.
    const bool shared = ::ioctl(clone, FICLONE, source) == 0;
    if (::close(clone) == 0 && shared) return 0;
    ::unlinkat(directory, destination, 0);
    return -1;
}

}  // namespace vantely
