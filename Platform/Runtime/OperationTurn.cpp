#include "Platform/Runtime/OperationTurn.hpp"

#include <algorithm>
#include <exception>

namespace vantely::runtime {

asio::awaitable<OperationTurn::Hold> OperationTurn::acquire() {
    if (!busy_) {
        busy_ = true;
        co_return Hold(*this);
    }
    const std::uint64_t ticket = ++lastTicket_;
    const Completion<void> turn;
    waiters_.push_back(Waiter{ticket, turn});
    std::exception_ptr failure;
    try {
        auto waiting = turn.wait();
        co_await std::move(waiting);
    } catch (...) {
        // Only the caller's cancellation ends the wait early.
        failure = std::current_exception();
    }
    if (failure) {
        // The turn may have been handed over while the cancellation was on its
        // way: pass it on, or nobody would ever own it again.
        if (turn.isCompleted())
            release();
        else
            leaveQueue(ticket);
        std::rethrow_exception(failure);
    }
    co_return Hold(*this);
}

void OperationTurn::release() {
    if (waiters_.empty()) {
        busy_ = false;
        return;
    }
    const auto next = std::move(waiters_.front());
    waiters_.pop_front();
    next.turn.resume();
}

void OperationTurn::leaveQueue(std::uint64_t ticket) {
    std::erase_if(waiters_, [ticket](const Waiter& waiter) { return waiter.ticket == ticket; });
}

}  // namespace vantely::runtime
