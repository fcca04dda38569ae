#include "AccessService/Relay/RelayAttachment.hpp"

#include <utility>

namespace vantely::service {

void RelayAttachment::deliver(Bytes message) const {
    std::lock_guard lock(mutex_);
    if (!closed_) queued_.push_back(std::move(message));
}

void RelayAttachment::flush() const {
    // Held while handing over: two threads flushing at once keep the order the table decided.
    std::lock_guard lock(mutex_);
    for (; !queued_.empty(); queued_.pop_front()) socket_->queue(SocketMessage{true, std::move(queued_.front())});
}

void RelayAttachment::close(std::uint16_t code) const {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queued_.clear();
    }
    socket_->close(code);
}

}  // namespace vantely::service
