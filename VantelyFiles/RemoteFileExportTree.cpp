#include "Platform/Core/UUID.hpp"
#include "VantelyFiles/FileStorageError.hpp"
#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/RemoteFileExport.hpp"
#include "VantelyFiles/RemoteTransferItem.hpp"
#include "VantelyFiles/TransferStorage.hpp"
#include "VantelyFiles/TransferStoreCancellation.hpp"
#include "VantelyFiles/TransferStoreExport.hpp"
#include "VantelyFiles/TransferStoreRemoval.hpp"

namespace vantely {
namespace {

namespace fs = std::filesystem;

/// The longest name a transferred entry may have.
constexpr std::size_t maximumEntryNameBytes = 255;

/// Lays the entries out under `root`. Each entry lies in the folder that
/// `parents[depth]` names (the root's first, then the open folders down to
/// the latest), so only the first entry may have depth 0 and no entry may
/// lie more than one level below the latest folder; the names are held to
/// the export rule, so none leaves its folder.
void layOut(const fs::path& root, const std::vector<RemoteTransferItem::Entry>& entries,
            const std::optional<runtime::CancellationToken>& task) {
    std::vector<fs::path> parents{root};
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto& entry = entries[index];
        transfer_store::throwIfTaskCancelled(task);
        const bool inOrder = index == 0 ? entry.depth == 0
                                        : entry.depth >= 1 && static_cast<std::uint64_t>(entry.depth) < parents.size();
        if (!inOrder || !transfer_store::isExportName(entry.name, maximumEntryNameBytes))
            throw Failure(FileStorageError::invalidContent);
        parents.resize(static_cast<std::size_t>(entry.depth) + 1);
        const fs::path url = parents.back() / entry.name;
        if (entry.kind == RemoteTransferItem::Kind::directory) {
            transfer_store::makeExportFolder(url);
            parents.push_back(url);
        } else {
            if (!entry.file) throw Failure(FileStorageError::invalidContent);
            entry.file->copy(url, task);
            transfer_store::makeReadOnly(url);
        }
    }
}

}  // namespace

std::shared_ptr<RemoteFileExport> RemoteFileExport::exportingTree(
    const RemoteTransferItem& item, const std::optional<runtime::CancellationToken>& task) {
    const auto& entries = item.entries();
    if (entries.empty()) throw Failure(FileStorageError::invalidContent);
    const auto store = TransferStorage::shared();
    fs::path root = store->directory() / UUID::random().uppercaseText();
    transfer_store::makeExportFolder(root);
    try {
        layOut(root, entries, task);
    } catch (...) {
        transfer_store::removePath(root);
        throw;
    }
    fs::path url = root / entries.front().name;
    return std::shared_ptr<RemoteFileExport>(new RemoteFileExport(std::move(url), item.byteCount(), std::move(root)));
}

}  // namespace vantely
