#include "VantelyLinkApp/LinkInstanceInbox.hpp"

#include <optional>
#include <utility>

namespace vantely {

bool LinkInstanceInbox::post(LinkInstanceRequest request) {
    std::optional<runtime::asio::any_io_executor> executor;
    bool queued = state_.withLock([&](State& state) {
        if (state.closed || state.queued.size() >= maximumQueuedRequests) return false;
        state.queued.push_back(std::move(request));
        if (state.attached) executor = state.executor;
        return true;
    });
    if (executor) scheduleDelivery(*executor);
    return queued;
}

void LinkInstanceInbox::attach(runtime::asio::any_io_executor executor, Delivery deliver) {
    std::size_t waiting = state_.withLock([&](State& state) -> std::size_t {
        if (state.attached || state.closed) return 0;
        state.attached = true;
        state.executor = executor;
        state.deliver = std::move(deliver);
        return state.queued.size();
    });
    // One turn per queued request: each turn takes the oldest, so the order
    // holds even when a request arrives meanwhile and schedules its own.
    for (std::size_t turn = 0; turn < waiting; ++turn) scheduleDelivery(executor);
}

void LinkInstanceInbox::close() {
    State ended;
    ended.closed = true;
    // The queue and the delivery's captures go outside the lock.
    state_.close(std::move(ended));
}

void LinkInstanceInbox::scheduleDelivery(const runtime::asio::any_io_executor& executor) {
    runtime::asio::post(executor, [self = shared_from_this()] {
        std::optional<LinkInstanceRequest> request;
        Delivery deliver = self->state_.withLock([&](State& state) -> Delivery {
            if (state.queued.empty()) return {};
            request = std::move(state.queued.front());
            state.queued.pop_front();
            return state.deliver;
        });
        if (request && deliver) deliver(std::move(*request));
    });
}

}  // namespace vantely
