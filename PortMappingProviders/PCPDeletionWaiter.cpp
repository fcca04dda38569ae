/*
 * Passes one outcome between two tasks through a locked state that goes from pending to delivered,
 * by way of waiting when the waiter comes first. Once delivered, the state does not change again.
 */
#include "PortMappingProviders/PCPDeletionWaiter.hpp"

#include <cassert>
#include <optional>

namespace vantely {

void DeletionWaiter::deliver(RemovalOutcome outcome) {
    auto waiter = state_.withLock([&](State& state) -> std::optional<runtime::Completion<RemovalOutcome>> {
        if (std::holds_alternative<Delivered>(state)) return std::nullopt;
        std::optional<runtime::Completion<RemovalOutcome>> waiting;
        // The completion is copied out first, since the assignment below destroys the one stored
        // in the state.
        if (auto* found = std::get_if<Waiting>(&state)) waiting = found->continuation;
        state = Delivered{outcome};
        return waiting;
    });
    // Resumed after the lock is given up, so that waking the waiter does not happen under it.
    if (waiter) waiter->resume(std::move(outcome));
}

runtime::asio::awaitable<RemovalOutcome> DeletionWaiter::wait() {
    auto known = state_.withLock([](State& state) -> std::variant<RemovalOutcome, runtime::Completion<RemovalOutcome>> {
        if (auto* delivered = std::get_if<Delivered>(&state)) return delivered->outcome;
        assert(std::holds_alternative<Pending>(state) && "a held mapping's deletion is waited for once");
        runtime::Completion<RemovalOutcome> continuation;
        state = Waiting{continuation};
        return continuation;
    });
    if (auto* outcome = std::get_if<RemovalOutcome>(&known)) co_return *outcome;
    auto waiting = std::get<runtime::Completion<RemovalOutcome>>(known).wait();
    RemovalOutcome outcome = co_await std::move(waiting);
    co_return outcome;
}

}  // namespace vantely
