/*
 * Takes a snapshot of a regular file into the store and accepts it only if the source held still
 * meanwhile. The path overload opens the file and passes its descriptor to the other one, which
 * records the status, tries a clone, falls back to a copy through OwnedFileSink, and then compares
 * the status again. The descriptor stays the caller's throughout and is not closed here.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <utility>

#include "Platform/Core/UUID.hpp"
#include "Platform/Files/DescriptorIO.hpp"
#include "VantelyFiles/FileStorageError.hpp"
#include "VantelyFiles/FileStorageLimits.hpp"
#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/OwnedFileSink.hpp"
#include "VantelyFiles/TransferStorage.hpp"
#include "VantelyFiles/TransferStoreCancellation.hpp"
#include "VantelyFiles/TransferStoreClone.hpp"

namespace vantely {
namespace {

namespace fs = std::filesystem;

/// The clone's own status, read without following a link, after giving it
/// exactly mode 0600 (the clone function's file took the umask's).
std::optional<struct stat> privateCloneStatus(const fs::path& clone) {
    // O_NONBLOCK keeps the open from waiting should something like a FIFO stand at the path.
    const files::OwnedDescriptor file(::open(clone.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file.isOpen() || ::fchmod(file.get(), 0600) != 0 || ::fstat(file.get(), &status) != 0) return std::nullopt;
    return status;
}

// One try at taking the file, by clone or by copy. It keeps a reference to the cancellation and
// borrows the descriptor, so both must outlive it.
class ImportAttempt {
public:
    ImportAttempt(int handle, std::int64_t maximumBytes, const transfer_store::Cancellation& cancellation)
        : handle_(handle), maximumBytes_(maximumBytes), cancellation_(cancellation) {}

    /// The clone of the file and its size, or nothing where it takes the copy.
    std::optional<std::pair<fs::path, off_t>> cloned(off_t size, const OwnedFile::CloneFunction& clone) const {
        if (size < transfer_store::smallestClonedFile) return std::nullopt;
        const auto store = TransferStorage::shared();
        if (!transfer_store::flagsAllowClone(handle_)) return std::nullopt;
        fs::path destination = store->directory() / UUID::random().uppercaseText();
        // A refused clone is no error: the empty result sends the caller to copied().
        if (clone(handle_, AT_FDCWD, destination.c_str(), 0) != 0) return std::nullopt;
        const auto status = privateCloneStatus(destination);
        if (!status) {
            // No OwnedFile holds the clone yet, so nothing else would remove it.
            TransferStorage::reclaim(destination);
            throw Failure(FileStorageError::storageFailure);
        }
        // The size comes from the clone itself, not from the earlier status, so the caller's
        // comparison can notice a source that changed before it was cloned.
        return std::pair(std::move(destination), status->st_size);
    }

    /// The file's bytes from the handle's position on, read until the end.
    std::shared_ptr<OwnedFile> copied() const {
        // The sink enforces the limit again while bytes arrive, which catches a file that grows
        // past it after the first status. If anything below throws, the sink's destructor queues
        // the partial file's removal.
        OwnedFileSink sink(maximumBytes_);
        for (;;) {
            const Bytes chunk = files::readUpTo(handle_, FileStorageLimits::chunkBytes);
            if (chunk.empty()) break;
            // Asked after each read and before the write, so a cancelled import adds no further
            // chunk.
            cancellation_.check();
            sink.write(chunk);
        }
        return sink.finish();
    }

private:
    int handle_;
    std::int64_t maximumBytes_;
    const transfer_store::Cancellation& cancellation_;
};

// The modification time, compared down to the nanosecond, can reveal a rewrite that left the size
// as it was.
bool sameContentStatus(const struct stat& before, const struct stat& after) {
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

}  // namespace

std::shared_ptr<OwnedFile> OwnedFile::importing(int handle, std::int64_t maximumBytes, const IsCancelled& isCancelled,
                                                const std::optional<runtime::CancellationToken>& task,
                                                const CloneFunction& clone) {
    const transfer_store::Cancellation cancellation{isCancelled, task};
    struct stat before {};
    if (::fstat(handle, &before) != 0 || before.st_size < 0 || !S_ISREG(before.st_mode))
        throw Failure(FileStorageError::storageFailure);
    // A negative limit ends here even for an empty file, since 0 is greater than -1.
    if (before.st_size > maximumBytes) throw Failure(FileStorageError::tooLarge);
    const ImportAttempt attempt(handle, maximumBytes, cancellation);
    std::shared_ptr<OwnedFile> owned;
    if (auto clonedFile = attempt.cloned(before.st_size, clone))
        owned.reset(new OwnedFile(std::move(clonedFile->first), clonedFile->second));
    else
        owned = attempt.copied();
    // Taken whole only if the file held still meanwhile.
    if (cancellation.callerGaveUp()) throw Failure(FileStorageError::cancelled);
    struct stat after {};
    // The copy must match the first size as well: a 100-byte file read from position 10 yields 90
    // bytes and is refused. Throwing drops the only holder of the new file, which queues its
    // removal.
    if (::fstat(handle, &after) != 0 || !sameContentStatus(before, after) || owned->byteCount() != before.st_size)
        throw Failure(FileStorageError::invalidContent);
    return owned;
}

std::shared_ptr<OwnedFile> OwnedFile::importing(const fs::path& url, std::int64_t maximumBytes,
                                                const IsCancelled& isCancelled,
                                                const std::optional<runtime::CancellationToken>& task) {
    // Refused before the descriptor overload sees it, which would answer tooLarge instead.
    if (maximumBytes < 0) throw Failure(FileStorageError::invalidContent);
    if (transfer_store::Cancellation{isCancelled, task}.callerGaveUp()) throw Failure(FileStorageError::cancelled);
    // Held in this scope so that the descriptor stays open until the import below has made its
    // last status check.
    const files::OwnedDescriptor handle = TransferStorage::openRegularFile(url);
    return importing(handle.get(), maximumBytes, isCancelled, task);
}

}  // namespace vantely
