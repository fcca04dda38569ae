/*
 * Appends lines to a role's journal through the folder's descriptor, with rotation once the
 * current file is full. An append takes the role's lock, opens index 0, looks at its size and last
 * byte, then writes in place or shifts the files and opens index 0 again. No state is kept between
 * calls, so each append measures the file as other writers left it. The lock must come before the
 * measuring, or another writer's rotation could make the size stale. System errors caught here
 * leave as DiagnosticsJournalFailure codes.
 */
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalFiles.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Platform/Files/DescriptorIO.hpp"
#include "Platform/Files/FilesError.hpp"
#include "Platform/Files/PrivateFile.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalFailure.hpp"

namespace vantely {
namespace {

using files::OwnedDescriptor;
using files::PrivateFileAccess;

[[noreturn]] void journalFail(long code, const std::string& what) { throw DiagnosticsJournalFailure(code, what); }

OwnedDescriptor openJournalFile(int directory, const std::string& name, PrivateFileAccess access) {
    try {
        return files::openPrivateFile(directory, name, access);
    } catch (const std::system_error& failure) {
        journalFail(DiagnosticsJournalFailure::readNoPermission, failure.what());
    }
}

/// The role's lock, held until the descriptor closes.
OwnedDescriptor lockRole(int directory, DiagnosticsJournalRole role) {
    const auto name = std::string(caseName(role)) + ".lock";
    auto lock = openJournalFile(directory, name, PrivateFileAccess::append);
    // LOCK_NB makes a held lock fail at once instead of blocking; whatever reason flock fails for
    // is reported as locking.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        journalFail(DiagnosticsJournalFailure::locking, name + " is held elsewhere");
    return lock;
}

/// Whether the file's last byte is something other than a line feed: a
/// writer was killed in the middle of its line.
bool endsInTornLine(int file, off_t size) {
    if (size == 0) return false;
    char last = 0;
    ssize_t count;
    do {
        // The size must be above 0 here, or the offset would be -1; a read that a signal
        // interrupts is tried again.
        count = ::pread(file, &last, 1, size - 1);
    } while (count < 0 && errno == EINTR);
    if (count != 1) journalFail(DiagnosticsJournalFailure::writeUnknown, "cannot read the journal's last byte");
    return last != '\n';
}

bool journalFileExists(int directory, const std::string& name) {
    struct stat status {};
    // A symbolic link counts as existing even when its target is gone, so the rotation goes on to
    // open and check it.
    return ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

/// Shifts the role's files up by one, the oldest replaced by its successor;
/// a missing file is skipped. Each file is checked before it is renamed.
void rotateJournal(int directory, DiagnosticsJournalRole role, std::int64_t filesPerRole) {
    // Runs from the oldest down, so no file is overwritten before it has moved: with 3 files, 1
    // becomes 2, then 0 becomes 1.
    for (auto index = filesPerRole - 1; index >= 1; --index) {
        const auto from = journalFileName(role, index - 1);
        if (!journalFileExists(directory, from)) continue;
        // Opened only for its checks and closed at once; a throw here stops the rotation before
        // this rename.
        openJournalFile(directory, from, PrivateFileAccess::read);
        const auto to = journalFileName(role, index);
        if (::renameat(directory, from.c_str(), directory, to.c_str()) != 0)
            journalFail(DiagnosticsJournalFailure::writeUnknown, "cannot rename " + from);
    }
}

void writeJournalBytes(int file, std::string_view bytes) {
    try {
        files::writeAll(file, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    } catch (const std::system_error& failure) {
        journalFail(DiagnosticsJournalFailure::writeUnknown, failure.what());
    }
}

}  // namespace

std::string journalFileName(DiagnosticsJournalRole role, std::int64_t index) {
    return std::string(caseName(role)) + "-" + std::to_string(index) + ".jsonl";
}

OwnedDescriptor openJournalDirectory(const files::PrivateDirectory& directory) {
    try {
        return files::openSharedPrivateDirectory(directory);
    } catch (const std::system_error& failure) {
        if (failure.code() == files::FilesError::symbolicLink || failure.code() == files::FilesError::notPrivate)
            journalFail(DiagnosticsJournalFailure::readNoPermission, failure.what());
        journalFail(DiagnosticsJournalFailure::writeNoPermission, failure.what());
    }
}

void appendJournalLine(int directory, DiagnosticsJournalRole role, const DiagnosticsJournalLimits& limits,
                       std::string_view line) {
    const auto lock = lockRole(directory, role);
    const auto current = journalFileName(role, 0);
    auto file = openJournalFile(directory, current, PrivateFileAccess::append);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        journalFail(DiagnosticsJournalFailure::writeUnknown, "cannot read the size of " + current);
    const bool mend = endsInTornLine(file.get(), status.st_size);
    const auto needed =
        static_cast<std::int64_t>(status.st_size) + (mend ? 1 : 0) + static_cast<std::int64_t>(line.size());
    // An exact fit stays: with a limit of 524288, 524000 bytes plus a line of 288 fit, but a torn
    // last line adds 1 and forces a rotation.
    if (needed <= limits.fileBytes) {
        if (mend) writeJournalBytes(file.get(), "\n");
    } else {
        // An open descriptor follows its file through a rename, so keeping this one would put the
        // new line in index 1.
        file = OwnedDescriptor();
        rotateJournal(directory, role, limits.filesPerRole);
        file = openJournalFile(directory, current, PrivateFileAccess::append);
    }
    writeJournalBytes(file.get(), line);
}

}  // namespace vantely
