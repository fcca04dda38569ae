/*
 * Turns two blocking file jobs of a representation, copying its bytes out and exporting them under
 * a name, into awaitables. Each job is a closure run on the blocking pool, and both use the same
 * mapper, so their errors leave as clipboard failures.
 */
#include "VantelyClipboard/RemoteClipboardOperations.hpp"

#include <utility>

#include "VantelyClipboard/RemoteClipboardTransferError.hpp"
#include "VantelyFiles/BlockingFileWork.hpp"
#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/RemoteFileExport.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// The longest name an exported clipboard file may have, in UTF-8 bytes.
constexpr std::size_t maximumExportNameBytes = 200;

}  // namespace

asio::awaitable<void> writingClipboardRepresentation(RemoteClipboardRepresentation representation,
                                                     std::filesystem::path destination) {
    // This function is not a coroutine, so its parameters end when it returns; the closure has to
    // own them, and with them the stored file, for the length of the job.
    return file_work::offTheCallersThread(
        [representation = std::move(representation), destination = std::move(destination)](
            const runtime::CancellationToken& task) { representation.file()->copy(destination, task); },
        &remoteClipboardTransferFailure);
}

asio::awaitable<std::shared_ptr<RemoteFileExport>> exportingClipboardRepresentation(
    RemoteClipboardRepresentation representation, std::string name) {
    return file_work::offTheCallersThread(
        [representation = std::move(representation), name = std::move(name)](const runtime::CancellationToken& task) {
            return representation.file()->exportNamed(name, maximumExportNameBytes, task);
        },
        &remoteClipboardTransferFailure);
}

}  // namespace vantely
