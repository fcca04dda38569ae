#include "Platform/Net/QUIC/QUICStreamBuffers.hpp"

#include <algorithm>
#include <utility>

namespace vantely::net {

void QUICSendQueue::push(Bytes bytes, Completion completion) {
    chunks_.push_back({std::move(bytes), std::move(completion)});
}

ByteView QUICSendQueue::unsent() const {
    std::uint64_t start = frontOffset_;
    for (const Chunk& chunk : chunks_) {
        std::uint64_t end = start + chunk.bytes.size();
        if (takenOffset_ < end) return ByteView(chunk.bytes).subspan(static_cast<std::size_t>(takenOffset_ - start));
        start = end;
    }
    return {};
}

std::vector<QUICSendQueue::Completion> QUICSendQueue::take(std::size_t count) {
    takenOffset_ += count;
    std::vector<Completion> done;
    std::uint64_t end = frontOffset_;
    for (Chunk& chunk : chunks_) {
        end += chunk.bytes.size();
        if (end > takenOffset_) break;
        if (chunk.completion) done.push_back(std::exchange(chunk.completion, nullptr));
    }
    return done;
}

void QUICSendQueue::acknowledged(std::uint64_t end) {
    while (!chunks_.empty() && frontOffset_ + chunks_.front().bytes.size() <= end) {
        // The engine acknowledges only what it took, whose sends are done.
        frontOffset_ += chunks_.front().bytes.size();
        chunks_.pop_front();
    }
}

std::vector<QUICSendQueue::Completion> QUICSendQueue::abandon() {
    std::vector<Completion> pending;
    for (Chunk& chunk : chunks_)
        if (chunk.completion) pending.push_back(std::exchange(chunk.completion, nullptr));
    return pending;
}

void QUICReceiveBuffer::append(ByteView bytes) {
    // A buffer just handed out whole starts again with room for a batch of
    // packets, not growing (and copying) packet by packet.
    if (bytes_.empty()) bytes_.reserve(std::max(bytes.size(), reservedLength));
    // Reclaim what the reader took once it is most of the buffer.
    if (readOffset_ > 0 && readOffset_ >= bytes_.size() / 2) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(readOffset_));
        readOffset_ = 0;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

Bytes QUICReceiveBuffer::take(std::size_t maximumLength) {
    // The usual case, a reader asking for more than waits, gets the buffer itself.
    if (readOffset_ == 0 && bytes_.size() <= maximumLength) return std::exchange(bytes_, Bytes{});
    std::size_t count = std::min(maximumLength, size());
    auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(readOffset_);
    Bytes taken(first, first + static_cast<std::ptrdiff_t>(count));
    readOffset_ += count;
    if (readOffset_ == bytes_.size()) {
        bytes_.clear();
        readOffset_ = 0;
    }
    return taken;
}

}  // namespace vantely::net
