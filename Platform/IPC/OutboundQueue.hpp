#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "Platform/IPC/Frame.hpp"

// The frames one connection has queued and not yet handed to its writer,
// bounded in bytes: a peer that does not read cannot make the service hold
// more than the bound. At most one pushed state waits: a newer one takes
// the place of the one not yet written, so a slow reader gets the newest
// state rather than a backlog.

namespace vantely::ipc {

class OutboundQueue {
public:
    explicit OutboundQueue(std::size_t boundBytes) : boundBytes_(boundBytes) {}

    /// Queues a reply; false (nothing queued) when it would pass the bound.
    bool addReply(OutboundFrame frame);
    /// Queues a pushed state in place of one still waiting; false (nothing
    /// queued, the waiting one kept) when it would pass the bound.
    bool replaceState(OutboundFrame frame);
    /// The oldest frame, which leaves the queue and its count.
    std::optional<OutboundFrame> takeNext();

    std::size_t queuedBytes() const { return queuedBytes_; }

private:
    struct Entry {
        OutboundFrame frame;
        bool isState = false;
    };
    bool add(Entry entry, std::size_t replacedBytes);

    std::size_t boundBytes_;
    std::size_t queuedBytes_ = 0;
    std::deque<Entry> entries_;
};

}  // namespace vantely::ipc
