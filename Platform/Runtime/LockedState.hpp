#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace vantely::runtime {

/// Shared state outside actors: one value behind a mutex, reached only
/// through a closure, so nothing can touch it unlocked. The closure must not
/// call out (callbacks, awaits, other locks): take what it needs and act
/// after withLock returns.
///
///     LockedState<Connections> connections;
///     auto count = connections.withLock([&](Connections& c) { return c.add(peer); });
///     connections.close(Connections::closed());     // resources released outside the lock
template <class State>
class LockedState {
public:
    explicit LockedState(State initial = State{}) : state_(std::move(initial)) {}
    LockedState(const LockedState&) = delete;
    LockedState& operator=(const LockedState&) = delete;

    /// Runs `body(State&)` under the lock and returns its result by value.
    template <class Body>
    auto withLock(Body&& body) {
        std::lock_guard lock(mutex_);
        return std::invoke(std::forward<Body>(body), state_);
    }
    template <class Body>
    auto withLock(Body&& body) const {
        std::lock_guard lock(mutex_);
        return std::invoke(std::forward<Body>(body), std::as_const(state_));
    }

    /// Swaps in `closedValue` and hands back the previous state, to be
    /// released (sockets closed, callbacks called, tasks cancelled) outside
    /// the lock; if the caller ignores it, it is destroyed after the lock is
    /// released. Closing again does nothing and returns nothing.
    std::optional<State> close(State closedValue = State{}) {
        std::optional<State> previous;
        std::lock_guard lock(mutex_);
        if (closed_) return std::nullopt;
        closed_ = true;
        previous.emplace(std::exchange(state_, std::move(closedValue)));
        return previous;
    }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    mutable std::mutex mutex_;
    State state_;
    bool closed_ = false;
};

}  // namespace vantely::runtime
