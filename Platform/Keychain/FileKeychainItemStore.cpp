#include "Platform/Keychain/FileKeychainItemStore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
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
/// Random bytes in a temporary file's name.
constexpr std::size_t temporaryTagBytes = 8;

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

/// Where a save keeps its file before the item's name is given to it.
std::string temporaryName(const KeychainItemName& item) {
    return "." + item.account() + "." + hexEncode(randomBytes(temporaryTagBytes)) + ".tmp";
}

/// Whether `name` is one of `item`'s temporary files: ".<account>.<16 hex>.tmp"
/// exactly, so another item's files never match.
bool isTemporaryOf(const KeychainItemName& item, std::string_view name) {
    std::string prefix = "." + item.account() + ".";
    constexpr std::string_view suffix = ".tmp";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    auto tag = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return tag.size() == 2 * temporaryTagBytes &&
           std::all_of(tag.begin(), tag.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

/// A synced file with an item's bytes, exclusively flocked for as long as the
/// value lives, so that the clean-up of a killed save's leftovers never takes
/// a file that a live save still uses. It has no name while it is written
/// where the file system allows (a save killed then leaves nothing behind);
/// else it is written under a temporary name, named after the item so that
/// leftovers say whose they are.
struct WrittenFile {
    OwnedDescriptor fd;
    /// Its temporary name; empty while it has none.
    std::string name;
};

std::optional<WrittenFile> writeFile(int folder, const KeychainItemName& item, ByteView data) {
    WrittenFile file{OwnedDescriptor(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, itemMode)), {}};
    if (!file.fd.isOpen() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        file.name = temporaryName(item);
        file.fd = OwnedDescriptor(
            ::openat(folder, file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, itemMode));
    }
    if (!file.fd.isOpen()) return std::nullopt;
    // The creation mode passes through the umask; the item's mode is exact.
    if (::flock(file.fd.get(), LOCK_EX) == 0 && ::fchmod(file.fd.get(), itemMode) == 0 &&
        writeAll(file.fd.get(), data) && ::fsync(file.fd.get()) == 0)
        return file;
    if (!file.name.empty()) ::unlinkat(folder, file.name.c_str(), 0);
    return std::nullopt;
}

/// Links `file` under `name` in `folder`; fails (EEXIST) on an existing name,
/// where a rename would replace it.
int linkFile(int folder, const WrittenFile& file, const std::string& name) {
    if (!file.name.empty()) return ::linkat(folder, file.name.c_str(), folder, name.c_str(), 0);
    // An unnamed file is linked through its /proc entry, which needs no privilege.
    std::string open = "/proc/self/fd/" + std::to_string(file.fd.get());
    return ::linkat(AT_FDCWD, open.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
}

/// Removes what saves of `item` killed mid-way left in `folder`: its
/// temporary files that no live save holds locked.
void removeLeftoverFiles(int folder, const KeychainItemName& item) {
    DIR* listing = ::fdopendir(::openat(folder, ".", folderFlags));
    if (listing == nullptr) return;
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryOf(item, entry->d_name)) continue;
        OwnedDescriptor file(::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status {};
        if (!file.isOpen() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != ::geteuid() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(listing);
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
    removeLeftoverFiles(folder.fd.get(), item);
    auto file = writeFile(folder.fd.get(), item, data);
    if (!file) return KeychainStatus::unavailable;
    int linked = linkFile(folder.fd.get(), *file, item.account());
    int linkError = errno;
    if (!file->name.empty()) ::unlinkat(folder.fd.get(), file->name.c_str(), 0);
    if (linked != 0) return linkError == EEXIST ? KeychainStatus::duplicateItem : KeychainStatus::unavailable;
    return ::fsync(folder.fd.get()) == 0 ? KeychainStatus::success : KeychainStatus::unavailable;
}

KeychainStatus FileKeychainItemStore::update(const KeychainItemName& item, ByteView data) {
    Folder folder = serviceFolder(root_, item, true);
    if (!folder.fd.isOpen()) return KeychainStatus::unavailable;
    removeLeftoverFiles(folder.fd.get(), item);
    auto file = writeFile(folder.fd.get(), item, data);
    if (!file) return KeychainStatus::unavailable;
    // A rename needs a name to move: the finished file gets its temporary one now.
    if (file->name.empty()) {
        auto name = temporaryName(item);
        if (linkFile(folder.fd.get(), *file, name) != 0) return KeychainStatus::unavailable;
        file->name = std::move(name);
    }
    if (::renameat(folder.fd.get(), file->name.c_str(), folder.fd.get(), item.account().c_str()) != 0) {
        ::unlinkat(folder.fd.get(), file->name.c_str(), 0);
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
    removeLeftoverFiles(folder.fd.get(), item);
    // Closing the descriptor releases the lock.
    return KeychainItemLock([fd = file.release()] { ::close(fd); });
}

}  // namespace vantely::keychain
