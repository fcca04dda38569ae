/*
 * Keeps each item as one file in a folder per service and checks folder, owner, type and mode
 * before trusting what it finds. Reads open existing folders only, while adds, updates and locks
 * share a helper that makes the service folder when needed. Both kinds of save first clear
 * temporary files left for the same account and then hand the atomic write to the files layer.
 * Locking uses a separate file beside the item, so replacing the item does not disturb a held
 * lock.
 */
#include "Platform/Keychain/FileKeychainItemStore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "Platform/Files/AtomicFileWrite.hpp"

namespace vantely::keychain {
namespace {

constexpr mode_t itemMode = 0600;

/// A regular file of this user with exactly mode 0600.
bool isPrivateFile(int fd, struct stat& status) {
    // Checking the open descriptor rather than the path means the file examined is the very one
    // that is read, even if the name is replaced meanwhile.
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 07777) == itemMode;
}

/// The item's service folder, made when missing; nothing when it cannot be
/// made or is no folder of this user closed to others.
std::optional<files::OwnedDescriptor> writableServiceFolder(const files::PrivateDirectory& root,
                                                            const KeychainItemName& item) {
    try {
        return files::openPrivateDirectory(root / item.service(), files::DirectoryCreation::madeWhenMissing);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

/// Reads at most `maximumLength` bytes; false for an error or a longer file.
bool readBounded(int fd, std::size_t expected, std::size_t maximumLength, Bytes& data) {
    // The extra byte lets the end of the file or an overrun show itself. With expected 10 and a
    // maximum of 100 the buffer has 11 bytes: a 10-byte file leaves one free and the next read
    // returns 0. A file that has grown makes the buffer double to 22, 44, 88 and then 101, and
    // filling all 101 means it is too long.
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

/// The store owns the folder `root` and all below it; the folder holding it
/// is the caller's.
files::PrivateDirectory ownedFolder(std::filesystem::path root) {
    // A trailing slash leaves the file name empty: "/a/keys/" first becomes "/a/keys", which then
    // splits into the base "/a" and the owned folder "keys".
    if (!root.has_filename()) root = root.parent_path();
    return {root.parent_path(), root.filename()};
}

}  // namespace

FileKeychainItemStore::FileKeychainItemStore(files::PrivateDirectory root) : root_(std::move(root)) {}

FileKeychainItemStore::FileKeychainItemStore(std::filesystem::path root)
    : FileKeychainItemStore(ownedFolder(std::move(root))) {}

files::PrivateDirectory FileKeychainItemStore::defaultRoot(const files::UserEnvironment& environment) {
    return files::userDirectory(files::UserDirectory::data, environment) / "keychain";
}

KeychainRead FileKeychainItemStore::read(const KeychainItemName& item, std::size_t maximumLength) {
    files::OwnedDescriptor folder;
    try {
        // A read must not create folders, so a missing one is reported as a missing item; other
        // failures count as corrupt state.
        folder = files::openPrivateDirectory(root_ / item.service(), files::DirectoryCreation::existingOnly);
    } catch (const std::system_error& error) {
        bool missing = error.code() == std::errc::no_such_file_or_directory;
        return {missing ? KeychainStatus::itemNotFound : KeychainStatus::corruptState, {}};
    }
    // Non-blocking: a FIFO put in the item's place must not hold the reader.
    files::OwnedDescriptor file(
        ::openat(folder.get(), item.account().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, which therefore ends as corruptState and
    // not as a missing item.
    if (!file.isOpen()) return {errno == ENOENT ? KeychainStatus::itemNotFound : KeychainStatus::corruptState, {}};
    struct stat status {};
    // An oversized file is turned down here before a buffer is allocated; readBounded repeats the
    // limit because the file may grow after this check.
    if (!isPrivateFile(file.get(), status) || static_cast<std::uintmax_t>(status.st_size) > maximumLength)
        return {KeychainStatus::corruptState, {}};
    KeychainRead result{KeychainStatus::success, {}};
    if (!readBounded(file.get(), static_cast<std::size_t>(status.st_size), maximumLength, result.data))
        return {KeychainStatus::corruptState, {}};
    return result;
}

KeychainStatus FileKeychainItemStore::add(const KeychainItemName& item, ByteView data) {
    auto folder = writableServiceFolder(root_, item);
    if (!folder) return KeychainStatus::unavailable;
    files::removeLeftoverTemporaryFiles(folder->get(), item.account());
    try {
        files::createFile(folder->get(), item.account(), data, itemMode);
    } catch (const std::system_error& error) {
        // An existing name is the one failure the caller can tell apart; the rest mean that the
        // item could not be stored.
        return error.code() == std::errc::file_exists ? KeychainStatus::duplicateItem : KeychainStatus::unavailable;
    }
    return KeychainStatus::success;
}

KeychainStatus FileKeychainItemStore::update(const KeychainItemName& item, ByteView data) {
    auto folder = writableServiceFolder(root_, item);
    if (!folder) return KeychainStatus::unavailable;
    files::removeLeftoverTemporaryFiles(folder->get(), item.account());
    try {
        // Unlike createFile in add, this overwrites an existing name, so there is no duplicate
        // outcome.
        files::replaceFile(folder->get(), item.account(), data, itemMode);
    } catch (const std::system_error&) {
        return KeychainStatus::unavailable;
    }
    return KeychainStatus::success;
}

std::optional<KeychainItemLock> FileKeychainItemStore::lockItem(const KeychainItemName& item) {
    auto folder = writableServiceFolder(root_, item);
    if (!folder) return std::nullopt;
    // Account names cannot start with a dot, so ".alice.lock" for the account "alice" can never be
    // an item itself.
    std::string name = "." + item.account() + ".lock";
    files::OwnedDescriptor file(
        ::openat(folder->get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, itemMode));
    if (!file.isOpen()) return std::nullopt;
    struct stat status {};
    // The mode is set on every use: a lock file the umask left unwritable
    // would keep every later process out.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        ::fchmod(file.get(), itemMode) != 0)
        return std::nullopt;
    int locked = 0;
    do {
        // The wait can be interrupted by a signal, hence the retry. A flock belongs to the open
        // file description, and each call opens its own, so threads of one process exclude each
        // other too.
        locked = ::flock(file.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return std::nullopt;
    files::removeLeftoverTemporaryFiles(folder->get(), item.account());
    // Closing the descriptor releases the lock.
    return KeychainItemLock([fd = file.release()] { ::close(fd); });
}

}  // namespace vantely::keychain
