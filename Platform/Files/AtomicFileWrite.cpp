#include "Platform/Files/AtomicFileWrite.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "Platform/Core/Random.hpp"
#include "Platform/Files/OwnedDescriptor.hpp"

namespace vantely::files {
namespace {

/// Random bytes in a temporary file's name.
constexpr std::size_t temporaryTagBytes = 8;
constexpr std::string_view temporarySuffix = ".tmp";

[[noreturn]] void fail(int error, const std::string& step, const std::string& name) {
    throw std::system_error(error, std::generic_category(), step + " " + name);
}

std::string temporaryPrefix(const std::string& name) { return "." + name + "."; }

std::string temporaryName(const std::string& name) {
    return temporaryPrefix(name) + hexEncode(randomBytes(temporaryTagBytes)) + std::string(temporarySuffix);
}

/// Whether `entry` is one of `name`'s temporary files: ".<name>.<16 hex>.tmp"
/// exactly, so that another file's never match.
bool isTemporaryOf(const std::string& name, std::string_view entry) {
    std::string prefix = temporaryPrefix(name);
    if (!entry.starts_with(prefix) || !entry.ends_with(temporarySuffix)) return false;
    auto tag = entry.substr(prefix.size(), entry.size() - prefix.size() - temporarySuffix.size());
    return tag.size() == 2 * temporaryTagBytes &&
           std::all_of(tag.begin(), tag.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

/// The file a write fills before it takes the target's name; a temporary
/// name it still has when the value goes away is removed.
class TemporaryFile {
public:
    TemporaryFile(int directory, const std::string& target, mode_t mode)
        : directory_(directory), target_(target), mode_(mode) {
        fd_ = OwnedDescriptor(::openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_));
        // File systems without unnamed files say so in one of these ways.
        if (!fd_.isOpen() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            auto name = temporaryName(target_);
            fd_ = OwnedDescriptor(
                ::openat(directory_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_));
            if (fd_.isOpen()) name_ = std::move(name);
        }
        if (!fd_.isOpen()) fail(errno, "creating a temporary file for", target_);
    }
    ~TemporaryFile() {
        if (!name_.empty()) ::unlinkat(directory_, name_.c_str(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    /// Writes and syncs `data`, the mode made exact (the creation mode passed
    /// through the umask). The lock keeps removeLeftoverTemporaryFiles off.
    void write(ByteView data) {
        if (::flock(fd_.get(), LOCK_EX) != 0 || ::fchmod(fd_.get(), mode_) != 0) fail(errno, "preparing", target_);
        while (!data.empty()) {
            ssize_t written = ::write(fd_.get(), data.data(), data.size());
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) fail(errno, "writing", target_);
            data = data.subspan(static_cast<std::size_t>(written));
        }
        if (::fsync(fd_.get()) != 0) fail(errno, "syncing", target_);
    }

    /// Gives the file the target's name where nothing has it (EEXIST else).
    void link() {
        int linked = linkAs(target_);
        int error = errno;
        if (!name_.empty()) ::unlinkat(directory_, std::exchange(name_, {}).c_str(), 0);
        if (linked != 0) fail(error, "linking", target_);
    }

    /// Renames the file over the target.
    void rename() {
        // A rename needs a name to move: an unnamed file gets its temporary one now.
        if (name_.empty()) {
            auto name = temporaryName(target_);
            if (linkAs(name) != 0) fail(errno, "naming the temporary file for", target_);
            name_ = std::move(name);
        }
        if (::renameat(directory_, name_.c_str(), directory_, target_.c_str()) != 0) fail(errno, "renaming", target_);
        name_.clear();
    }

private:
    /// Links the file under `name`; fails (EEXIST) on an existing name.
    int linkAs(const std::string& name) const {
        if (!name_.empty()) return ::linkat(directory_, name_.c_str(), directory_, name.c_str(), 0);
        // An unnamed file is linked through its /proc entry, which needs no privilege.
        std::string open = "/proc/self/fd/" + std::to_string(fd_.get());
        return ::linkat(AT_FDCWD, open.c_str(), directory_, name.c_str(), AT_SYMLINK_FOLLOW);
    }

    int directory_;
    std::string target_;
    mode_t mode_;
    OwnedDescriptor fd_;
    /// Its temporary name; empty while it has none.
    std::string name_;
};

void syncFolder(int directory, const std::string& name) {
    if (::fsync(directory) != 0)
        throw FolderSyncFailure(errno, std::generic_category(), "syncing the folder of " + name);
}

}  // namespace

void replaceFile(int directory, const std::string& name, ByteView data, mode_t mode) {
    TemporaryFile file(directory, name, mode);
    file.write(data);
    file.rename();
    syncFolder(directory, name);
}

void createFile(int directory, const std::string& name, ByteView data, mode_t mode) {
    TemporaryFile file(directory, name, mode);
    file.write(data);
    file.link();
    syncFolder(directory, name);
}

void removeLeftoverTemporaryFiles(int directory, const std::string& name) {
    OwnedDescriptor listed(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* listing = listed.isOpen() ? ::fdopendir(listed.get()) : nullptr;
    if (listing == nullptr) return;
    listed.release();
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryOf(name, entry->d_name)) continue;
        OwnedDescriptor file(::openat(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status {};
        if (!file.isOpen() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != ::geteuid() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        ::unlinkat(directory, entry->d_name, 0);
    }
    ::closedir(listing);
}

}  // namespace vantely::files
