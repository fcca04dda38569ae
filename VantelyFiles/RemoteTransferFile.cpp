/*
 * Builds a named file either from bytes already in the store or by importing them from a path,
 * checking the name first in both cases. What the import throws is translated into a transfer
 * failure before it leaves.
 */
#include "VantelyFiles/RemoteTransferFile.hpp"

#include <exception>
#include <ostream>

#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/RemoteFilePath.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"

namespace vantely {

RemoteTransferFile RemoteTransferFile::create(std::string name, std::shared_ptr<OwnedFile> file) {
    if (!RemoteFilePath::isValidComponent(name)) throw RemoteFileTransferFailure(RemoteFileTransferError::invalidPath);
    if (file == nullptr) throw RemoteFileTransferFailure(RemoteFileTransferError::invalidContent);
    return RemoteTransferFile(std::move(name), std::move(file));
}

RemoteTransferFile RemoteTransferFile::importing(const std::filesystem::path& url, std::string name,
                                                 std::int64_t maximumBytes, const std::function<bool()>& isCancelled) {
    // Checked before the import starts, so a bad name costs no copying.
    if (!RemoteFilePath::isValidComponent(name)) throw RemoteFileTransferFailure(RemoteFileTransferError::invalidPath);
    try {
        return RemoteTransferFile(std::move(name), OwnedFile::importing(url, maximumBytes, isCancelled));
    } catch (...) {
        throw remoteFileTransferFailure(std::current_exception());
    }
}

// Defined here because the header only forward-declares OwnedFile and cannot call into it.
std::int64_t RemoteTransferFile::byteCount() const { return file_->byteCount(); }

std::ostream& operator<<(std::ostream& out, const RemoteTransferFile&) { return out << "RemoteTransferFile(redacted)"; }
void PrintTo(const RemoteTransferFile& value, std::ostream* out) { *out << value; }

}  // namespace vantely
