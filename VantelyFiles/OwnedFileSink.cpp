/*
 * Collects bytes in a new store file under a limit and turns it into an OwnedFile. The published
 * flag marks who must remove the file: the sink until finish succeeds, the OwnedFile afterwards.
 */
#include "VantelyFiles/OwnedFileSink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "Platform/Core/UUID.hpp"
#include "Platform/Files/DescriptorIO.hpp"
#include "VantelyFiles/FileStorageError.hpp"
#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/TransferStorage.hpp"

namespace vantely {

OwnedFileSink::OwnedFileSink(std::int64_t maximumBytes) : maximumBytes_(maximumBytes) {
    if (maximumBytes < 0) throw Failure(FileStorageError::invalidContent);
    url_ = TransferStorage::shared()->directory() / UUID::random().uppercaseText();
    // The last step that can fail after the path is chosen; a throw from the constructor skips the
    // destructor, and a failed create leaves no file to remove.
    handle_ = files::OwnedDescriptor(::open(url_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!handle_.isOpen()) throw Failure(FileStorageError::storageFailure);
}

OwnedFileSink::~OwnedFileSink() {
    handle_ = files::OwnedDescriptor();
    if (!published_) TransferStorage::reclaim(url_);
}

void OwnedFileSink::write(ByteView data) {
    if (published_) throw Failure(FileStorageError::invalidContent);
    // The count never passes the limit, so the difference is not negative and the cast keeps its
    // value. With a limit of 100 and 90 bytes written, 10 more fit and 11 are refused.
    if (data.size() > static_cast<std::uint64_t>(maximumBytes_ - byteCount_)) throw Failure(FileStorageError::tooLarge);
    try {
        files::writeAll(handle_.get(), data);
    } catch (const std::system_error&) {
        throw Failure(FileStorageError::storageFailure);
    }
    byteCount_ += static_cast<std::int64_t>(data.size());
}

std::shared_ptr<OwnedFile> OwnedFileSink::finish() {
    if (published_) throw Failure(FileStorageError::invalidContent);
    // A failed close leaves the flag unset, so the destructor still queues the file's removal.
    if (::close(handle_.release()) != 0) throw Failure(FileStorageError::storageFailure);
    published_ = true;
    return std::shared_ptr<OwnedFile>(new OwnedFile(url_, byteCount_));
}

}  // namespace vantely
