#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Runtime/AsyncStream.hpp"

namespace vantely::runtime {

/// Hands every value to each of at most `limit` subscribers, each through a
/// stream of its own buffered by `policy`. Subscribers are held weakly: one
/// that finishes its stream or drops it (its consumer's task ended) frees its
/// place, so a cancelled reader never keeps one. The fan-out never finishes a
/// registered stream itself; a subscription beyond the limit gets a stream
/// that has already ended. Any thread.
///
///     StreamFanOut<Event> events(BufferingPolicy::bufferingNewest(32), 4);
///     auto mine = events.subscribe();
///     events.yield(event);                            // any thread
template <class T>
class StreamFanOut {
public:
    StreamFanOut(BufferingPolicy policy, std::size_t limit) : policy_(policy), limit_(limit) {}
    StreamFanOut(const StreamFanOut&) = delete;
    StreamFanOut& operator=(const StreamFanOut&) = delete;

    AsyncStream<T> subscribe() {
        auto state = std::make_shared<detail::StreamState<T>>(policy_);
        {
            std::lock_guard lock(mutex_);
            forgetEndedLocked();
            if (subscribers_.size() < limit_) {
                subscribers_.push_back(state);
                return AsyncStream<T>(std::move(state));
            }
        }
        state->finish();
        return AsyncStream<T>(std::move(state));
    }

    /// Offers `value` to every current subscriber, outside the lock, so values
    /// yielded by one thread reach each subscriber in order.
    void yield(const T& value) {
        std::vector<std::shared_ptr<detail::StreamState<T>>> current;
        {
            std::lock_guard lock(mutex_);
            forgetEndedLocked();
            for (const auto& weak : subscribers_)
                if (auto subscriber = weak.lock()) current.push_back(std::move(subscriber));
        }
        for (const auto& subscriber : current) subscriber->yield(value);
    }

private:
    void forgetEndedLocked() {
        std::erase_if(subscribers_, [](const std::weak_ptr<detail::StreamState<T>>& weak) {
            auto subscriber = weak.lock();
            return !subscriber || subscriber->isFinished();
        });
    }

    const BufferingPolicy policy_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<detail::StreamState<T>>> subscribers_;
};

}  // namespace vantely::runtime
