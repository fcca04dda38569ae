/*
 * Replies and states share one deque in sending order, and queuedBytes_ keeps the sum of their
 * frame sizes. Both ways in go through add, which checks the bound before anything changes.
 */
#include "Platform/IPC/OutboundQueue.hpp"

#include <algorithm>

namespace vantely::ipc {

bool OutboundQueue::addReply(OutboundFrame frame) { return add(Entry{std::move(frame), false}, 0); }

bool OutboundQueue::replaceState(OutboundFrame frame) {
    auto waiting = std::find_if(entries_.begin(), entries_.end(), [](const Entry& entry) { return entry.isState; });
    const bool replacing = waiting != entries_.end();
    // Kept as an index because push_back on a deque invalidates iterators, while earlier positions
    // stay the same.
    const auto index = waiting - entries_.begin();
    std::size_t replacedBytes = replacing ? waiting->frame.size() : 0;
    if (!add(Entry{std::move(frame), true}, replacedBytes)) return false;
    // The new state goes last, after the replies queued before it.
    if (replacing) {
        queuedBytes_ -= replacedBytes;
        entries_.erase(entries_.begin() + index);
    }
    return true;
}

bool OutboundQueue::add(Entry entry, std::size_t replacedBytes) {
    std::size_t size = entry.frame.size();
    // With a bound of 100, 90 queued and a waiting state of 40, a new state of 50 just fits: 90 -
    // 40 + 50 = 100.
    if (queuedBytes_ - replacedBytes + size > boundBytes_) return false;
    queuedBytes_ += size;
    entries_.push_back(std::move(entry));
    return true;
}

std::optional<OutboundFrame> OutboundQueue::takeNext() {
    if (entries_.empty()) return std::nullopt;
    OutboundFrame frame = std::move(entries_.front().frame);
    entries_.pop_front();
    queuedBytes_ -= frame.size();
    return frame;
}

}  // namespace vantely::ipc
