/*
 * Shares out a fixed number of request slots. acquire() takes a free one or queues a Completion,
 * and destroying a Slot calls release(), which resumes the first waiter or counts the slot as
 * free.
 */
#include "Platform/Net/HTTP/RequestSlots.hpp"

#include <algorithm>
#include <exception>
#include <optional>

namespace vantely::net::http {

runtime::asio::awaitable<std::unique_ptr<RequestSlots::Slot>> RequestSlots::acquire() {
    runtime::Completion<void> granted;
    std::optional<std::uint64_t> id = state_.withLock([&](State& state) -> std::optional<std::uint64_t> {
        // Newcomers may not pass a waiter. With one slot, A takes it (free goes from 1 to 0) and B
        // queues.
        if (state.free > 0 && state.waiters.empty()) {
            --state.free;
            return std::nullopt;
        }
        state.waiters.push_back(Waiter{++state.lastId, granted});
        return state.lastId;
    });
    if (!id) co_return std::make_unique<Slot>(shared_from_this());
    std::exception_ptr cancelled;
    try {
        co_await granted.wait();
    } catch (...) {
        cancelled = std::current_exception();
    }
    if (!cancelled) co_return std::make_unique<Slot>(shared_from_this());
    bool stillWaiting = state_.withLock([&](State& state) {
        auto waiter = std::find_if(state.waiters.begin(), state.waiters.end(),
                                   [&](const Waiter& candidate) { return candidate.id == *id; });
        // No entry left means release() has already handed this waiter a slot, which no Slot
        // object will give back.
        if (waiter == state.waiters.end()) return false;
        state.waiters.erase(waiter);
        return true;
    });
    // Granted just as the wait was cancelled: the slot goes to the next one.
    if (!stillWaiting) release();
    std::rethrow_exception(cancelled);
}

void RequestSlots::release() {
    std::optional<runtime::Completion<void>> next = state_.withLock([](State& state) {
        std::optional<runtime::Completion<void>> granted;
        if (state.waiters.empty()) {
            ++state.free;
        } else {
            // The slot passes straight to the waiter and free stays as it was; raising it too
            // would let one more request in than allowed.
            granted = state.waiters.front().granted;
            state.waiters.pop_front();
        }
        return granted;
    });
    if (next) next->resume();
}

}  // namespace vantely::net::http
