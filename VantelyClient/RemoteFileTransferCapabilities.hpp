#pragma once

#include <cstdint>

namespace vantely {

/// What a session offers for files: dragging either way, sending, choosing
/// files to send, requesting, pausing, whole directories, and the largest
/// byte count and batch it takes. Equal when all nine fields are equal.
class RemoteFileTransferCapabilities {
public:
    /// The parameters come in an order of their own (the transfer offers
    /// first, dragging last); the fields keep the reading order below.
    RemoteFileTransferCapabilities(bool canSend, bool canRequest, bool canChooseInFinder, std::int64_t maximumBytes,
                                   bool supportsDirectories, std::int64_t maximumBatchItems, bool supportsPause,
                                   bool canDragToRemote, bool canDragFromRemote)
        : canDragToRemote_(canDragToRemote),
          canDragFromRemote_(canDragFromRemote),
          canSend_(canSend),
          canChooseInFinder_(canChooseInFinder),
          canRequest_(canRequest),
          maximumBytes_(maximumBytes),
          supportsPause_(supportsPause),
          supportsDirectories_(supportsDirectories),
          maximumBatchItems_(maximumBatchItems) {}

    bool canDragToRemote() const { return canDragToRemote_; }
    bool canDragFromRemote() const { return canDragFromRemote_; }
    bool canSend() const { return canSend_; }
    /// Whether the user may pick the files to send in a file chooser.
    bool canChooseInFinder() const { return canChooseInFinder_; }
    bool canRequest() const { return canRequest_; }
    std::int64_t maximumBytes() const { return maximumBytes_; }
    bool supportsPause() const { return supportsPause_; }
    bool supportsDirectories() const { return supportsDirectories_; }
    std::int64_t maximumBatchItems() const { return maximumBatchItems_; }

    friend bool operator==(const RemoteFileTransferCapabilities&, const RemoteFileTransferCapabilities&) = default;

private:
    bool canDragToRemote_;
    bool canDragFromRemote_;
    bool canSend_;
    bool canChooseInFinder_;
    bool canRequest_;
    std::int64_t maximumBytes_;
    bool supportsPause_;
    bool supportsDirectories_;
    std::int64_t maximumBatchItems_;
};

}  // namespace vantely
