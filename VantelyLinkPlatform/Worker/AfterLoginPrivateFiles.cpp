/*
 * Opens the after-login folders, files and lock files and sorts what goes wrong into the intent
 * store's error codes. File and lock opens share one path, so a lock file must be as private as
 * the document. The two folder functions differ in what they let through: the data folder's passes
 * most system errors on, the runtime folder's passes none.
 */
#include "VantelyLinkPlatform/Worker/AfterLoginPrivateFiles.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <system_error>

#include "Platform/Files/FilesError.hpp"
#include "VantelyAccessClient/Gateway/WorkerIntentError.hpp"

namespace vantely {
namespace {

/// Something opened but not as private as required is damage on disk;
/// anything else kept it from being opened.
WorkerIntentFailure afterLoginOpenFailure(const std::system_error& error) {
    if (error.code() == files::FilesError::notPrivate) return WorkerIntentFailure(WorkerIntentError::corruptState);
    return WorkerIntentFailure(WorkerIntentError::unavailable);
}

}  // namespace

files::OwnedDescriptor openAfterLoginFolder(const files::PrivateDirectory& directory) {
    try {
        return files::openSharedPrivateDirectory(directory);
    } catch (const std::system_error& error) {
        // Only these two codes speak about the state of the folder: a link becomes `unavailable`,
        // lax privacy `corruptState`.
        if (error.code() == files::FilesError::symbolicLink || error.code() == files::FilesError::notPrivate)
            throw afterLoginOpenFailure(error);
        throw;
    }
}

files::OwnedDescriptor openAfterLoginRuntimeFolder(const files::PrivateDirectory& directory) {
    try {
        files::OwnedDescriptor folder = files::openPrivateFolder(AT_FDCWD, directory.base);
        for (const auto& part : directory.below.lexically_normal()) {
            // A normalised path can still end in an empty part: "a/" yields "a" and then "".
            if (part.empty() || part == ".") continue;
            files::makePrivateFolder(folder.get(), part);
            // Each part is opened relative to the descriptor of the one before, so renaming a
            // parent during the walk cannot redirect it.
            folder = files::openPrivateFolder(folder.get(), part);
        }
        return folder;
    } catch (const std::system_error&) {
        throw WorkerIntentFailure(WorkerIntentError::unavailable);
    }
}

files::OwnedDescriptor openAfterLoginFile(int folder, const std::string& name, files::PrivateFileAccess access) {
    try {
        return files::openPrivateFile(folder, name, access);
    } catch (const std::system_error& error) {
        throw afterLoginOpenFailure(error);
    }
}

files::OwnedDescriptor takeAfterLoginLock(int folder, const std::string& name, AfterLoginLockKind kind) {
    files::OwnedDescriptor lock = openAfterLoginFile(folder, name, files::PrivateFileAccess::append);
    const int operation = kind == AfterLoginLockKind::shared ? LOCK_SH : LOCK_EX;
    // flock belongs to the open file, not to the process, so two threads that each open the lock
    // file exclude one another too.
    if (::flock(lock.get(), operation | LOCK_NB) != 0) throw WorkerIntentFailure(WorkerIntentError::busy);
    return lock;
}

}  // namespace vantely
