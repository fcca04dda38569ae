#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyFiles/RemoteFileTreeLimits.hpp"
#include "VantelyFiles/RemoteTransferFile.hpp"
#include "VantelyFiles/RemoteTransferItem.hpp"

// The transfer values' work on the file system. Each operation runs on the
// runtime's pool for blocking work, never on the caller's thread, observes
// the calling task's cancellation, and fails only with
// `Failure<RemoteFileTransferError>` (cancelled for the task's cancellation,
// the store's failures case by case, anything else storageFailure). A
// cancelled caller still waits for the work to stop, so nothing it made
// outlives the call. Kept apart from the values so their headers stay free
// of the runtime.

namespace vantely {

class RemoteFileExport;

/// The item of the local file or directory at `url` (absolute), its root
/// named `name` (the URL's last component is not used): every file copied
/// into the transfer store and checked unchanged after it was read. Fails
/// with invalidPath (relative path, names, path lengths, duplicates),
/// tooLarge (limits), invalidContent (changed while read),
/// unsupportedFileKind (a symbolic link, pipe, socket or device inside),
/// storageFailure (the root cannot be opened, a symbolic link included),
/// cancelled.
runtime::asio::awaitable<RemoteTransferItem> loadingTransferItem(std::filesystem::path url, std::string name,
                                                                 RemoteFileTreeLimits limits);

/// Lays the item's tree out in a fresh folder of the transfer store and
/// returns the export of its root.
runtime::asio::awaitable<std::shared_ptr<RemoteFileExport>> exportingTransferItem(RemoteTransferItem item);

/// Copies the file's bytes to a new file at `destination` (cloning where the
/// store allows); an existing destination is left alone (storageFailure).
runtime::asio::awaitable<void> writingTransferFile(RemoteTransferFile file, std::filesystem::path destination);

/// Exports the file under its own name (at most 255 bytes) into a fresh
/// folder of the transfer store.
runtime::asio::awaitable<std::shared_ptr<RemoteFileExport>> exportingTransferFile(RemoteTransferFile file);

}  // namespace vantely
