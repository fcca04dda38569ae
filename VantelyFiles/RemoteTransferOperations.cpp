#include "VantelyFiles/RemoteTransferOperations.hpp"

#include <exception>
#include <type_traits>
#include <utility>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/RemoteFileExport.hpp"
#include "VantelyFiles/RemoteFilePath.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"
#include "VantelyFiles/TransferTreeWalk.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

template <class Work>
using TransferWorkResult = std::invoke_result_t<Work&, const runtime::CancellationToken&>;

template <class Work>
asio::awaitable<TransferWorkResult<Work>> blockingTransferWork(Work work, runtime::CancellationToken task) {
    if (task.isCancelled()) throw RemoteFileTransferFailure(RemoteFileTransferError::cancelled);
    co_return work(task);
}

/// Runs `work` with the calling task's token on the pool for blocking work
/// and waits for its end, even once the caller is cancelled.
template <class Work>
asio::awaitable<TransferWorkResult<Work>> offTheCallersThread(Work work) {
    try {
        auto task = co_await runtime::currentCancellation();
        auto running = runtime::runPastCancellation(blockingWorkExecutor(),
                                                    blockingTransferWork(std::move(work), std::move(task)));
        co_return co_await std::move(running);
    } catch (...) {
        throw remoteFileTransferFailure(std::current_exception());
    }
}

}  // namespace

asio::awaitable<RemoteTransferItem> loadingTransferItem(std::filesystem::path url, std::string name,
                                                        RemoteFileTreeLimits limits) {
    return offTheCallersThread(
        [url = std::move(url), name = std::move(name), limits](const runtime::CancellationToken& task) {
            return transfer_tree::walkedItem(url, name, limits, task);
        });
}

asio::awaitable<std::shared_ptr<RemoteFileExport>> exportingTransferItem(RemoteTransferItem item) {
    return offTheCallersThread([item = std::move(item)](const runtime::CancellationToken& task) {
        return RemoteFileExport::exportingTree(item, task);
    });
}

asio::awaitable<void> writingTransferFile(RemoteTransferFile file, std::filesystem::path destination) {
    return offTheCallersThread([file = std::move(file), destination = std::move(destination)](
                                   const runtime::CancellationToken& task) { file.file()->copy(destination, task); });
}

asio::awaitable<std::shared_ptr<RemoteFileExport>> exportingTransferFile(RemoteTransferFile file) {
    return offTheCallersThread([file = std::move(file)](const runtime::CancellationToken& task) {
        return file.file()->exportNamed(file.name(), RemoteFilePath::maximumComponentBytes, task);
    });
}

}  // namespace vantely
