#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Text/Unicode.hpp"
#include "VantelyFiles/TransferStorage.hpp"
#include "VantelyFiles/TransferStoreRemoval.hpp"
#include "VantelyFiles/TransferStoreRoot.hpp"

namespace vantely {
namespace {

/// A store that no process holds any more is removed once it is older than this.
constexpr std::int64_t staleAfterSeconds = 60;

bool isStoreName(std::string_view name) {
    return (name.starts_with("vantely-transfer-store-") || name.starts_with("vantely-clipboard-store-")) &&
           text::isValidUTF8(name);
}

/// When the entry was made, in whole seconds: its birth time where the file
/// system keeps one, else the later of its change and modification times,
/// which is never earlier. Nothing unless it is a folder, not a link.
std::optional<std::int64_t> folderCreationSeconds(int root, const char* name) {
    struct statx status {};
    constexpr unsigned int wanted = STATX_TYPE | STATX_BTIME | STATX_MTIME | STATX_CTIME;
    if (::statx(root, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, wanted, &status) != 0) return std::nullopt;
    if ((status.stx_mask & STATX_TYPE) == 0 || !S_ISDIR(status.stx_mode)) return std::nullopt;
    if ((status.stx_mask & STATX_BTIME) != 0) return status.stx_btime.tv_sec;
    return std::max(status.stx_ctime.tv_sec, status.stx_mtime.tv_sec);
}

/// More than the stale interval before `now`. Whole seconds suffice: a
/// creation at s + f (0 <= f < 1) lies more than 60 s before now exactly
/// when now - s > 60.
bool isStale(std::int64_t created, std::int64_t now) {
    std::int64_t age = 0;
    return !__builtin_sub_overflow(now, created, &age) && age > staleAfterSeconds;
}

bool isSameFolder(int folder, int parent, const char* name) {
    struct stat opened {}, named {};
    return ::fstat(folder, &opened) == 0 && ::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void sweepEntry(int root, const char* name, std::int64_t now) {
    const auto created = folderCreationSeconds(root, name);
    if (!created || !isStale(*created, now)) return;
    const files::OwnedDescriptor store(::openat(root, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!store.isOpen()) return;
    // No lease, no removal; a lease someone holds cannot be locked again.
    const files::OwnedDescriptor lease(::openat(store.get(), "lease", O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!lease.isOpen() || ::flock(lease.get(), LOCK_EX | LOCK_NB) != 0) return;
    // Emptied through the folder whose lease is locked here, and its name
    // removed only while it still names that folder.
    transfer_store::removeContents(store.get());
    if (isSameFolder(store.get(), root, name)) ::unlinkat(root, name, AT_REMOVEDIR);
}

}  // namespace

void TransferStorage::sweep(const std::filesystem::path& root, const WallClock& now) {
    const files::OwnedDescriptor rootFolder = transfer_store::openPrivateRoot(root);
    if (!rootFolder.isOpen()) return;
    const int listed = ::openat(rootFolder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), ::closedir);
    if (!listing) {
        ::close(listed);
        return;
    }
    const std::int64_t nowSeconds = now();
    while (const dirent* entry = ::readdir(listing.get()))
        if (isStoreName(entry->d_name)) sweepEntry(rootFolder.get(), entry->d_name, nowSeconds);
}

}  // namespace vantely
