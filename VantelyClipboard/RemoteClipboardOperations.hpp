#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyClipboard/RemoteClipboardRepresentation.hpp"

// A representation's work on the file system. Each operation first checks
// the calling task's cancellation, then runs on the runtime's pool for
// blocking work, never on the caller's thread, observing that cancellation
// between chunks, and fails only with `Failure<RemoteClipboardTransferError>`
// (cancelled for the task's cancellation, the store's failures case by case,
// anything else storageFailure). A cancelled caller still waits for the work
// to stop, so nothing it made outlives the call. Kept apart from the values
// so their headers stay free of the runtime.

namespace vantely {

class RemoteFileExport;

/// Copies the representation's bytes to a new file at `destination`
/// (cloning where the store allows); an existing destination is left alone
/// (storageFailure).
runtime::asio::awaitable<void> writingClipboardRepresentation(RemoteClipboardRepresentation representation,
                                                              std::filesystem::path destination);

/// Exports the bytes as a read-only file called `name` (at most 200 bytes,
/// a valid file name, else invalidContent) into a fresh folder of the
/// transfer store.
runtime::asio::awaitable<std::shared_ptr<RemoteFileExport>> exportingClipboardRepresentation(
    RemoteClipboardRepresentation representation, std::string name);

}  // namespace vantely
