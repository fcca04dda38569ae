#include "PortMappingEngine/FileJournalStore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>  // renameat2
#include <string_view>
#include <system_error>

#include "Platform/Files/AtomicFileWrite.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "PortMappingEngine/JournalFile.hpp"

namespace vantely {
namespace {

namespace fs = std::filesystem;

std::string describeJournalErrno(int error) { return std::error_code(error, std::system_category()).message(); }

[[noreturn]] void throwWriteFailed(int error) {
    throw JournalFailure(JournalError::writeFailed(describeJournalErrno(error)));
}

/// Makes `directory` and each missing folder above it 0700; folders that
/// exist are taken as they are.
void makeJournalDirectories(const fs::path& directory) {
    fs::path made;
    for (const auto& part : directory) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) throwWriteFailed(errno);
    }
}

files::OwnedDescriptor openJournalDirectory(const fs::path& directory, bool ownsDirectory) {
    makeJournalDirectories(directory);
    files::OwnedDescriptor opened(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.isOpen()) throwWriteFailed(errno);
    if (ownsDirectory) {
        // Checked, not left to fchmod: root may change any folder's mode, and
        // a folder of another user's is not this journal's to take over.
        struct stat status {};
        if (::fstat(opened.get(), &status) != 0) throwWriteFailed(errno);
        if (status.st_uid != ::geteuid()) throwWriteFailed(EPERM);
        if (::fchmod(opened.get(), 0700) != 0) throwWriteFailed(errno);
    }
    return opened;
}

files::OwnedDescriptor lockJournal(int directory, const std::string& name) {
    std::string lockName = "." + name + ".lock";
    files::OwnedDescriptor lock(::openat(directory, lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.isOpen()) throw JournalFailure(JournalError::writeFailed("lock file: errno " + std::to_string(errno)));
    // The lock belongs to this open file description: a second opening in
    // this very process is refused as well as one in another.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) throw JournalFailure(JournalError::locked());
    return lock;
}

/// Whether `entry` is what an interrupted save of journal `name` left: the
/// suffixes are looked for after ".<name>." only, so the lock file is never
/// taken for one whatever the journal's name.
bool isJournalLeftover(const std::string& name, std::string_view entry) {
    if (entry.starts_with(".sb-")) return true;
    std::string prefix = "." + name + ".";
    if (!entry.starts_with(prefix)) return false;
    auto rest = entry.substr(prefix.size());
    return rest.ends_with(".tmp") || rest.find(".tmp.sb-") != std::string_view::npos;
}

/// Deletes the leftovers of interrupted saves; best effort, as a folder
/// that cannot be listed has none to offer.
void sweepJournalLeftovers(int directory, const std::string& name) {
    files::OwnedDescriptor listed(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* listing = listed.isOpen() ? ::fdopendir(listed.get()) : nullptr;
    if (listing == nullptr) return;
    listed.release();
    while (const dirent* entry = ::readdir(listing))
        if (isJournalLeftover(name, entry->d_name)) ::unlinkat(directory, entry->d_name, 0);
    ::closedir(listing);
}

/// The file's bytes, reading at most one byte past the size limit, which is
/// enough to tell an oversized file.
std::string readJournalBytes(int file) {
    std::string bytes;
    char buffer[64 * 1024];
    while (bytes.size() <= journalFileSizeLimit) {
        std::size_t wanted = std::min(sizeof buffer, journalFileSizeLimit + 1 - bytes.size());
        ssize_t got = ::read(file, buffer, wanted);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw JournalFailure(JournalError::unreadable(describeJournalErrno(errno)));
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace

FileJournalStore::FileJournalStore(fs::path path, bool ownsDirectory)
    : path_(std::move(path)), name_(path_.filename()) {
    if (name_.empty() || name_ == "." || name_ == "..") throwWriteFailed(EINVAL);
    auto directory = path_.parent_path();
    directory_ = openJournalDirectory(directory.empty() ? fs::path(".") : directory, ownsDirectory);
    lock_ = lockJournal(directory_.get(), name_);
    sweepJournalLeftovers(directory_.get(), name_);
}

std::vector<JournalRecord> FileJournalStore::load() {
    files::OwnedDescriptor file(::openat(directory_.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.isOpen()) {
        // A journal never saved is empty.
        if (errno == ENOENT) return {};
        throw JournalFailure(JournalError::unreadable(describeJournalErrno(errno)));
    }
    return decodeJournalFile(readJournalBytes(file.get()));
}

void FileJournalStore::save(const std::vector<JournalRecord>& records) {
    auto bytes = encodeJournalFile(records);
    try {
        files::replaceFile(directory_.get(), name_, viewOf(bytes), 0600);
    } catch (const std::system_error& error) {
        throwWriteFailed(error.code().value());
    }
}

fs::path FileJournalStore::quarantine(JournalDate at) {
    double seconds = std::trunc(at.unixSeconds());
    // No clock gives a date whose seconds leave the 64-bit range; the check
    // keeps the conversion below defined.
    if (!(std::fabs(seconds) < 0x1p63)) throwWriteFailed(EOVERFLOW);
    const std::string first = name_ + ".corrupt-" + std::to_string(static_cast<std::int64_t>(seconds));
    std::string quarantined = first;
    for (int copy = 2;; ++copy) {
        if (::renameat2(directory_.get(), name_.c_str(), directory_.get(), quarantined.c_str(), RENAME_NOREPLACE) == 0)
            return path_.parent_path() / quarantined;
        if (errno != EEXIST) throwWriteFailed(errno);
        // An earlier copy of the same second is kept: the next free number.
        quarantined = first + "-" + std::to_string(copy);
    }
}

}  // namespace vantely
