#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Runtime/AsyncStream.hpp"

namespace vantely::runtime {

/// A current value that observers follow: each new observer gets the current
/// value at once, then only the newest value whenever it looks again (a slow
/// observer skips intermediate values rather than queueing them). Any thread
/// may send. An observer that drops its stream is forgotten.
///
///     Broadcaster<State> state(State::idle);
///     auto updates = state.observe();
///     state.send(State::connecting);                  // any thread
///     while (auto current = co_await updates.next()) { ... }
template <class T>
class Broadcaster {
public:
    explicit Broadcaster(T initial) : current_(std::move(initial)) {}
    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;

    T value() const {
        std::lock_guard lock(mutex_);
        return current_;
    }

    /// Sets the current value and offers it to every observer; after finish() it does nothing.
    void send(T value) {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        current_ = std::move(value);
        std::erase_if(observers_, [&](const std::weak_ptr<detail::StreamState<T>>& weak) {
            auto observer = weak.lock();
            if (observer) observer->yield(current_);
            return !observer;
        });
    }

    /// A stream that starts with the current value; after finish() it holds
    /// only the last value.
    AsyncStream<T> observe() {
        std::lock_guard lock(mutex_);
        return observeLocked();
    }

    /// observe(), while fewer than `limit` observers still hold their
    /// streams; otherwise a stream that ends at once, without a value.
    AsyncStream<T> observeUpTo(std::size_t limit) {
        std::lock_guard lock(mutex_);
        std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
        if (observers_.size() < limit) return observeLocked();
        AsyncStream<T> refused;
        refused.finish();
        return refused;
    }

    /// Finishes every observer's stream once it has delivered the last value.
    void finish() {
        std::vector<std::weak_ptr<detail::StreamState<T>>> observers;
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
            observers.swap(observers_);
        }
        for (auto& weak : observers)
            if (auto observer = weak.lock()) observer->finish();
    }

private:
    AsyncStream<T> observeLocked() {
        auto state = std::make_shared<detail::StreamState<T>>(BufferingPolicy::bufferingNewest(1));
        state->yield(current_);
        if (finished_)
            state->finish();
        else
            observers_.push_back(state);
        return AsyncStream<T>(std::move(state));
    }

    mutable std::mutex mutex_;
    T current_;
    bool finished_ = false;
    std::vector<std::weak_ptr<detail::StreamState<T>>> observers_;
};

}  // namespace vantely::runtime
