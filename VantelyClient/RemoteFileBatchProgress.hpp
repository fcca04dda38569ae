#pragma once

#include <cstdint>
#include <optional>

#include "VantelyFiles/RemoteFileTransferProgress.hpp"

namespace vantely {

/// How far a batch of items has come, as its producer fills it in; nothing
/// here is computed. Equal when every field is equal.
struct RemoteFileBatchProgress {
    /// The index of the item in progress.
    std::int64_t itemIndex = 0;
    std::int64_t itemCount = 0;
    std::int64_t finishedItems = 0;
    std::int64_t transferredBytes = 0;
    /// Absent until the batch's total is known.
    std::optional<std::int64_t> totalBytes;
    /// The item in progress; absent between items.
    std::optional<RemoteFileTransferProgress> currentItem;

    friend bool operator==(const RemoteFileBatchProgress&, const RemoteFileBatchProgress&) = default;
};

}  // namespace vantely
