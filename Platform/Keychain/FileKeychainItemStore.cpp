#include "Platform/Keychain/FileKeychainItemStore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "Platform/Core/Random.hpp"

namespace vantely::keychain {
namespace {

/// A descriptor this code owns; closed when the value goes away.
class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int fd) : fd_(fd) {}
    ~OwnedDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t folderMode = 0700;
constexpr mode_t itemMode = 0600;

/// A folder of this user that nobody else may enter or list.
bool isPrivateFolder(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}

/// A regular file of this user with exactly mode 0600.
bool isPrivateFile(int fd, struct stat& status) {
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 07777) == itemMode;
}

/// Why a folder could not be opened: it does not exist, or it is not ours.
enum class FolderFault { missing, unusable };

struct Folder {
    OwnedDescriptor fd;
    FolderFault fault = FolderFault::unusable;
};

Folder checkedFolder(int fd) {
    OwnedDescriptor folder(fd);
    if (!folder.isOpen()) return {{}, errno == ENOENT ? FolderFault::missing : FolderFault::unusable};
    if (!isPrivateFolder(folder.get())) return {};
    return {std::move(folder)};
}

/// Makes each missing folder of `path` with mode 0700; the mode is set
/// again after making, since the umask may have taken from it.
void makeFolders(const std::filesystem::path& path) {
    std::filesystem::path partial;
    for (const auto& part : path) {
        partial /= part;
        if (::mkdir(partial.c_str(), folderMode) == 0)
            ::chmod(partial.c_str(), folderMode);
        else if (errno != EEXIST)
            return;
    }
}

/// The service's folder under `root`, made first when `create`.
Folder serviceFolder(const std::filesystem::path& root, const KeychainItemName& item, bool create) {
    if (create) makeFolders(root);
    Folder rootFolder = checkedFolder(::open(root.c_str(), folderFlags));
    if (!rootFolder.fd.isOpen()) return rootFolder;
    const char* service = item.service().c_str();
    Folder folder = checkedFolder(::openat(rootFolder.fd.get(), service, folderFlags));
    if (folder.fd.isOpen() || folder.fault != FolderFault::missing || !create) return folder;
    if (::mkdirat(rootFolder.fd.get(), service, folderMode) == 0)
        ::fchmodat(rootFolder.fd.get(), service, folderMode, 0);
    else if (errno != EEXIST)
        return {};
    if (::fsync(rootFolder.fd.get()) != 0) return {};
    return checkedFolder(::openat(rootFolder.fd.get(), service, folderFlags));
}

bool writeAll(int fd, ByteView data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data = data.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

/// A synced file with `data` under a fresh hidden name in `folder`, named
/// after the item so that a crash's leftovers say whose they are.
std::optional<std::string> writeTemporaryFile(int folder, const KeychainItemName& item, ByteView data) {
    std::string name = "." + item.account() + "." + hexEncode(randomBytes(8)) + ".tmp";
    OwnedDescriptor file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, itemMode));
    if (!file.isOpen()) return std::nullopt;
    // The creation mode passes through the umask; the item's mode is exact.
    if (::fchmod(file.get(), itemMode) == 0 && writeAll(file.get(), data) && ::fsync(file.get()) == 0) return name;
    ::unlinkat(folder, name.c_str(), 0);
    return std::nullopt;
}

/// Reads at most `maximumLength` bytes; false for an error or a longer file.
bool readBounded(int fd, std::size_t expected, std::size_t maximumLength, Bytes& data) {
    data.resize(std::min(expected, maximumLength) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            if (data.size() > maximumLength) return false;
            data.resize(std::min(data.size() * 2, maximumLength + 1));
        }
        ssize_t count = ::read(fd, data.data() + filled, data.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    data.resize(filled);
    return true;
}

std::optional<std::filesystem::path> absolutePathFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace

FileKeychainItemStore::FileKeychainItemStore(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<std::filesystem::path> FileKeychainItemStore::defaultRoot() {
    auto data = absolutePathFromEnvironment("XDG_DATA_HOME");
    if (!data) {
        auto home = absolutePathFromEnvironment("HOME");
        if (!home) return std::nullopt;
        data = *home / ".local" / "share";
    }
    return *data / "vantely-link" / "keychain";
}

KeychainRead FileKeychainItemStore::read(const KeychainItemName& item, std::size_t maximumLength) {
    Folder folder = serviceFolder(root_, item, false);
    if (!folder.fd.isOpen())
        return {folder.fault == FolderFault::missing ? KeychainStatus::itemNotFound : KeychainStatus::corruptState, {}};
    // Non-blocking: a FIFO put in the item's place must not hold the reader.
    OwnedDescriptor file(
        ::openat(folder.fd.get(), item.account().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.isOpen()) return {errno == ENOENT ? KeychainStatus::itemNotFound : KeychainStatus::corruptState, {}};
    struct stat status {};
    if (!isPrivateFile(file.get(), status) || static_cast<std::uintmax_t>(status.st_size) > maximumLength)
        return {KeychainStatus::corruptState, {}};
    KeychainRead result{KeychainStatus::success, {}};
    if (!readBounded(file.get(), static_cast<std::size_t>(status.st_size), maximumLength, result.data))
        return {KeychainStatus::corruptState, {}};
    return result;
}

KeychainStatus FileKeychainItemStore::add(const KeychainItemName& item, ByteView data) {
    Folder folder = serviceFolder(root_, item, true);
    if (!folder.fd.isOpen()) return KeychainStatus::unavailable;
    auto temporary = writeTemporaryFile(folder.fd.get(), item, data);
    if (!temporary) return KeychainStatus::unavailable;
    // A link fails on an existing name, where a rename would replace it.
    int linked = ::linkat(folder.fd.get(), temporary->c_str(), folder.fd.get(), item.account().c_str(), 0);
    int linkError = errno;
    ::unlinkat(folder.fd.get(), temporary->c_str(), 0);
    if (linked != 0) return linkError == EEXIST ? KeychainStatus::duplicateItem : KeychainStatus::unavailable;
    return ::fsync(folder.fd.get()) == 0 ? KeychainStatus::success : KeychainStatus::unavailable;
}

KeychainStatus FileKeychainItemStore::update(const KeychainItemName& item, ByteView data) {
    Folder folder = serviceFolder(root_, item, true);
    if (!folder.fd.isOpen()) return KeychainStatus::unavailable;
    auto temporary = writeTemporaryFile(folder.fd.get(), item, data);
    if (!temporary) return KeychainStatus::unavailable;
    if (::renameat(folder.fd.get(), temporary->c_str(), folder.fd.get(), item.account().c_str()) != 0) {
        ::unlinkat(folder.fd.get(), temporary->c_str(), 0);
        return KeychainStatus::unavailable;
    }
    return ::fsync(folder.fd.get()) == 0 ? KeychainStatus::success : KeychainStatus::unavailable;
}

std::optional<KeychainItemLock> FileKeychainItemStore::lockItem(const KeychainItemName& item) {
    Folder folder = serviceFolder(root_, item, true);
    if (!folder.fd.isOpen()) return std::nullopt;
    std::string name = "." + item.account() + ".lock";
    OwnedDescriptor file(
        ::openat(folder.fd.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, itemMode));
    if (!file.isOpen()) return std::nullopt;
    struct stat status {};
    // The mode is set on every use: a lock file the umask left unwritable
    // would keep every later process out.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        ::fchmod(file.get(), itemMode) != 0)
        return std::nullopt;
    int locked = 0;
    do {
        locked = ::flock(file.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return std::nullopt;
    // Closing the descriptor releases the lock.
    return KeychainItemLock([fd = file.release()] { ::close(fd); });
}

}  // namespace vantely::keychain
