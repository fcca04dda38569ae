/*
 * Writes an owned file's bytes to a new file, by clone where that is possible and otherwise chunk
 * by chunk. Each call opens the source afresh, so concurrent copies share no read position. The
 * clone is tried first; only when it is ruled out or fails is the destination created here and
 * filled.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "Platform/Files/DescriptorIO.hpp"
#include "VantelyFiles/FileStorageError.hpp"
#include "VantelyFiles/FileStorageLimits.hpp"
#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/TransferStorage.hpp"
#include "VantelyFiles/TransferStoreCancellation.hpp"
#include "VantelyFiles/TransferStoreClone.hpp"

namespace vantely {
namespace {

void copyBytes(int source, int destination, std::int64_t byteCount,
               const std::optional<runtime::CancellationToken>& task) {
    // With full reads, 70,000 bytes take three rounds of 32,768, 32,768 and 4,464; a count of zero
    // runs none and leaves the destination empty.
    for (std::int64_t remaining = byteCount; remaining >= 1;) {
        transfer_store::throwIfTaskCancelled(task);
        const auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(remaining, static_cast<std::int64_t>(FileStorageLimits::chunkBytes)));
        const Bytes chunk = files::readUpTo(source, wanted);
        // The owned file is shorter than it was: it cannot stand for itself.
        if (chunk.empty()) throw Failure(FileStorageError::storageFailure);
        files::writeAll(destination, chunk);
        remaining -= static_cast<std::int64_t>(chunk.size());
    }
}

}  // namespace

void OwnedFile::copy(const std::filesystem::path& destination, const std::optional<runtime::CancellationToken>& task,
                     const CloneFunction& clone) const {
    if (!destination.is_absolute()) throw Failure(FileStorageError::invalidContent);
    const files::OwnedDescriptor source = TransferStorage::openRegularFile(url_);
    // A clone that fails must leave nothing at the destination, or the exclusive create below
    // would fail on its leftovers.
    if (byteCount_ >= transfer_store::smallestClonedFile && TransferStorage::contains(destination) &&
        clone(source.get(), AT_FDCWD, destination.c_str(), 0) == 0)
        return;
    files::OwnedDescriptor written(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // Something already there (a file, a link) stays as it is.
    if (!written.isOpen()) throw Failure(FileStorageError::storageFailure);
    // From here on the destination is this call's own file, so a failure may unlink it; the failed
    // create above stays outside because that path belongs to someone else.
    try {
        copyBytes(source.get(), written.get(), byteCount_, task);
        // The descriptor is released before the close, so the handler below cannot close it a
        // second time.
        if (::close(written.release()) != 0)
            throw std::system_error(errno, std::generic_category(), "close a copied file");
    } catch (...) {
        written = files::OwnedDescriptor();
        ::unlink(destination.c_str());
        throw;
    }
}

}  // namespace vantely
