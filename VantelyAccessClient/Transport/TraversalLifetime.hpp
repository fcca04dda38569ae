#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely {

/// Binds background tasks and clean-up closures to one owner's life:
/// closing cancels every task and runs every closure once, and whatever is
/// registered after the close is stopped or run at once.
class TraversalLifetime {
public:
    using Operation = std::function<runtime::asio::awaitable<void>()>;

    /// Tasks are spawned on a strand over `executor`.
    explicit TraversalLifetime(runtime::asio::any_io_executor executor);
    TraversalLifetime(const TraversalLifetime&) = delete;
    TraversalLifetime& operator=(const TraversalLifetime&) = delete;

    /// Runs `operation` in a new task unless the lifetime is closed; a task
    /// whose lifetime closes before it starts ends without running it.
    void spawn(Operation operation);
    /// Runs `closer` at the close, or at once (on this thread) when closed.
    void addCloser(std::function<void()> closer);
    /// Cancels the tasks, then runs the closers, each in registration order;
    /// only the first call does anything.
    void close();
    /// Whether close() has begun (read under the lifetime's lock).
    bool isClosed() const;

private:
    struct State {
        bool closed = false;
        std::vector<std::function<void()>> closers;
        std::vector<runtime::Task<void>> tasks;
    };

    runtime::asio::any_io_executor executor_;
    /// Shared with the tasks, which look at it before they start.
    std::shared_ptr<runtime::LockedState<State>> state_;
};

}  // namespace vantely
