#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>

#include "Platform/Runtime/CancellationToken.hpp"

namespace vantely {

class OwnedFile;
class RemoteTransferItem;

/// A copy of an owned file or of a transferred tree, in a container folder
/// of its own in the transfer store, handed to the desktop (a drag, a
/// clipboard file). Files are read-only (0400), folders 0700. When the last
/// holder lets go, the container is renamed at once to "<UUID>.released",
/// so `url` disappears, and its removal is queued. Prints as
/// "RemoteFileExport(redacted)".
class RemoteFileExport {
public:
    /// Lays out `item`'s tree (its entries in pre-order) in a fresh
    /// container; `url` is its root. Entries that are empty or out of that
    /// order, or a file entry without a file: invalidContent; a folder that
    /// cannot be made: the system's error. A failure removes the container.
    static std::shared_ptr<RemoteFileExport> exportingTree(
        const RemoteTransferItem& item, const std::optional<runtime::CancellationToken>& task = std::nullopt);

    ~RemoteFileExport();
    RemoteFileExport(const RemoteFileExport&) = delete;
    RemoteFileExport& operator=(const RemoteFileExport&) = delete;

    /// The exported file, or the root folder of the exported tree.
    const std::filesystem::path& url() const { return url_; }
    /// The size the exporter declares.
    std::int64_t byteCount() const { return byteCount_; }

private:
    friend class OwnedFile;
    RemoteFileExport(std::filesystem::path url, std::int64_t byteCount, std::filesystem::path directory);

    std::filesystem::path url_;
    std::int64_t byteCount_;
    std::filesystem::path directory_;
};

std::ostream& operator<<(std::ostream& out, const RemoteFileExport&);
void PrintTo(const RemoteFileExport& value, std::ostream* out);

}  // namespace vantely
