/*
 * Wraps blocking work on transfer files and trees in awaitables. Each operation hands
 * offTheCallersThread a closure that owns its inputs, passes the cancellation token on to the
 * work, and names remoteFileTransferFailure as the translator for errors.
 */
#include "VantelyFiles/RemoteTransferOperations.hpp"

#include <utility>

#include "VantelyFiles/BlockingFileWork.hpp"
#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/RemoteFileExport.hpp"
#include "VantelyFiles/RemoteFilePath.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"
#include "VantelyFiles/TransferTreeWalk.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

}  // namespace

asio::awaitable<RemoteTransferItem> loadingTransferItem(std::filesystem::path url, std::string name,
                                                        RemoteFileTreeLimits limits) {
    // This is a plain function, not a coroutine, so its parameters end when it returns the
    // awaitable; the closure must own them, since references would dangle.
    return file_work::offTheCallersThread(
        [url = std::move(url), name = std::move(name), limits](const runtime::CancellationToken& task) {
            return transfer_tree::walkedItem(url, name, limits, task);
        },
        &remoteFileTransferFailure);
}

asio::awaitable<std::shared_ptr<RemoteFileExport>> exportingTransferItem(RemoteTransferItem item) {
    return file_work::offTheCallersThread(
        [item = std::move(item)](const runtime::CancellationToken& task) {
            // The captured item shares ownership of its stored files, so they stay alive during
            // the export even if the caller drops its copy.
            return RemoteFileExport::exportingTree(item, task);
        },
        &remoteFileTransferFailure);
}

asio::awaitable<void> writingTransferFile(RemoteTransferFile file, std::filesystem::path destination) {
    return file_work::offTheCallersThread(
        [file = std::move(file), destination = std::move(destination)](const runtime::CancellationToken& task) {
            file.file()->copy(destination, task);
        },
        &remoteFileTransferFailure);
}

asio::awaitable<std::shared_ptr<RemoteFileExport>> exportingTransferFile(RemoteTransferFile file) {
    return file_work::offTheCallersThread(
        [file = std::move(file)](const runtime::CancellationToken& task) {
            // The limit passed with the name counts bytes, not characters.
            return file.file()->exportNamed(file.name(), RemoteFilePath::maximumComponentBytes, task);
        },
        &remoteFileTransferFailure);
}

}  // namespace vantely
