/*
 * Publishes an owned file under a chosen name in a fresh folder of the store. The name is checked
 * first, then the folder is made, the bytes copied and the file made read-only; on success the
 * folder's path passes to the returned export.
 */
#include "Platform/Core/UUID.hpp"
#include "VantelyFiles/FileStorageError.hpp"
#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/RemoteFileExport.hpp"
#include "VantelyFiles/TransferStorage.hpp"
#include "VantelyFiles/TransferStoreExport.hpp"
#include "VantelyFiles/TransferStoreRemoval.hpp"

namespace vantely {

std::shared_ptr<RemoteFileExport> OwnedFile::exportNamed(std::string_view name, std::size_t maximumNameBytes,
                                                         const std::optional<runtime::CancellationToken>& task) const {
    // Checked before the name joins a path, since a "/" in it could lead outside the new folder.
    if (!transfer_store::isExportName(name, maximumNameBytes)) throw Failure(FileStorageError::invalidContent);
    const auto store = TransferStorage::shared();
    std::filesystem::path container = store->directory() / UUID::random().uppercaseText();
    transfer_store::makeExportFolder(container);
    std::filesystem::path file = container / name;
    try {
        copy(file, task);
        transfer_store::makeReadOnly(file);
    } catch (...) {
        // Takes the whole folder, and with it a file that was copied but could not be made
        // read-only.
        transfer_store::removePath(container);
        throw;
    }
    return std::shared_ptr<RemoteFileExport>(new RemoteFileExport(std::move(file), byteCount_, std::move(container)));
}

}  // namespace vantely
