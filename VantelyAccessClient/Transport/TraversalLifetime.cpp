/*
 * Keeps tasks and closers in one locked state. close() sets the flag and takes both lists in one
 * step, so a registration is either in the lists it takes or sees the flag and is handled by its
 * caller.
 */
#include "VantelyAccessClient/Transport/TraversalLifetime.hpp"

namespace vantely {

namespace asio = runtime::asio;

TraversalLifetime::TraversalLifetime(asio::any_io_executor executor)
    : executor_(std::move(executor)), state_(std::make_shared<runtime::LockedState<State>>()) {}

void TraversalLifetime::spawn(Operation operation) {
    if (state_->withLock([](State& state) { return state.closed; })) return;
    // The task captures the shared state rather than this, so it can still check the flag after
    // the owner is destroyed.
    auto task = runtime::spawn(executor_, [state = state_, operation = std::move(operation)]() -> asio::awaitable<void> {
        auto token = co_await runtime::currentCancellation();
        if (token.isCancelled() || state->withLock([](State& s) { return s.closed; })) co_return;
        co_await operation();
    });
    // close() may have run since the first check, and its lists then lacked this task, so it is
    // cancelled here.
    bool closedMeanwhile = state_->withLock([&](State& state) {
        if (state.closed) return true;
        state.tasks.push_back(task);
        return false;
    });
    if (closedMeanwhile) task.cancel();
}

void TraversalLifetime::addCloser(std::function<void()> closer) {
    bool closed = state_->withLock([&](State& state) {
        if (state.closed) return true;
        state.closers.push_back(closer);
        return false;
    });
    if (closed) closer();
}

void TraversalLifetime::close() {
    auto taken = state_->withLock([](State& state) {
        State taken{true, std::move(state.closers), std::move(state.tasks)};
        state = State{true, {}, {}};
        return taken;
    });
    // Runs without the lock; a second call finds both lists empty.
    for (auto& task : taken.tasks) task.cancel();
    for (auto& closer : taken.closers) closer();
}

bool TraversalLifetime::isClosed() const {
    return state_->withLock([](const State& state) { return state.closed; });
}

}  // namespace vantely
