#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Suspension.hpp"

namespace vantely::runtime {

/// What a stream keeps while its consumer is not waiting.
struct BufferingPolicy {
    enum class Kind { unbounded, bufferingNewest, bufferingOldest };
    Kind kind = Kind::unbounded;
    std::size_t limit = 0;

    static BufferingPolicy unbounded() { return {Kind::unbounded, 0}; }
    /// Keeps the newest `limit` values; a new value pushes out the oldest.
    static BufferingPolicy bufferingNewest(std::size_t limit) { return {Kind::bufferingNewest, limit}; }
    /// Keeps the oldest `limit` values; new values are dropped while full.
    static BufferingPolicy bufferingOldest(std::size_t limit) { return {Kind::bufferingOldest, limit}; }
};

enum class YieldResult {
    enqueued,    ///< buffered or handed to the waiting consumer, nothing lost
    dropped,     ///< a value was dropped by the policy (this one or the oldest buffered)
    terminated,  ///< the stream is finished; the value was discarded
};

template <class T>
class Broadcaster;
template <class T>
class StreamFanOut;

namespace detail {

template <class T>
class StreamState {
public:
    explicit StreamState(BufferingPolicy policy) : policy_(policy) {}

    YieldResult yield(T value) {
        std::optional<SuspendedWaiter> consumer;
        YieldResult result = YieldResult::enqueued;
        {
            std::lock_guard lock(mutex_);
            if (finished_) return YieldResult::terminated;
            if (consumer_) {
                // A waiting consumer takes the value directly, so the policy
                // never drops a value somebody is already waiting for.
                handedOver_ = std::move(value);
                consumer = std::exchange(consumer_, std::nullopt);
            } else {
                result = buffer(std::move(value));
            }
        }
        if (consumer) std::move(*consumer).wake();
        return result;
    }

    void finish() {
        std::optional<SuspendedWaiter> consumer;
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
            consumer = std::exchange(consumer_, std::nullopt);
        }
        if (consumer) std::move(*consumer).wake();
    }

    std::size_t droppedCount() const {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

    bool isFinished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

    static asio::awaitable<std::optional<T>> next(std::shared_ptr<StreamState> self) {
        auto park = [&self](SuspendedWaiter waiter) -> std::optional<std::uint64_t> {
            std::unique_lock lock(self->mutex_);
            if (self->consumer_ || !self->buffer_.empty() || self->finished_) {
                bool secondConsumer = self->consumer_.has_value();
                lock.unlock();
                std::move(waiter).wake(secondConsumer ? boost::system::error_code(asio::error::already_started)
                                                      : boost::system::error_code());
                return std::nullopt;
            }
            self->consumer_ = std::move(waiter);
            return ++self->lastWaitId_;
        };
        auto onCancel = [self](std::uint64_t id) -> std::optional<SuspendedWaiter> {
            std::lock_guard lock(self->mutex_);
            if (!self->consumer_ || id != self->lastWaitId_) return std::nullopt;
            return std::exchange(self->consumer_, std::nullopt);
        };
        for (;;) {
            if (auto ready = self->takeReady()) co_return std::move(*ready);
            co_await suspend(park, onCancel);
        }
    }

private:
    YieldResult buffer(T value) {
        switch (policy_.kind) {
        case BufferingPolicy::Kind::unbounded:
            break;
        case BufferingPolicy::Kind::bufferingNewest:
            if (buffer_.size() < policy_.limit) break;
            ++dropped_;
            if (buffer_.empty()) return YieldResult::dropped;
            buffer_.pop_front();
            buffer_.push_back(std::move(value));
            return YieldResult::dropped;
        case BufferingPolicy::Kind::bufferingOldest:
            if (buffer_.size() < policy_.limit) break;
            ++dropped_;
            return YieldResult::dropped;
        }
        buffer_.push_back(std::move(value));
        return YieldResult::enqueued;
    }

    /// The next value when one is there: nothing means "wait" unless finished.
    std::optional<std::optional<T>> takeReady() {
        std::lock_guard lock(mutex_);
        if (handedOver_) return std::exchange(handedOver_, std::nullopt);
        if (!buffer_.empty()) {
            std::optional<T> value = std::move(buffer_.front());
            buffer_.pop_front();
            return value;
        }
        if (finished_) return std::optional<T>();
        return std::nullopt;
    }

    const BufferingPolicy policy_;
    mutable std::mutex mutex_;
    std::deque<T> buffer_;
    std::optional<T> handedOver_;
    std::optional<SuspendedWaiter> consumer_;
    std::uint64_t lastWaitId_ = 0;
    std::size_t dropped_ = 0;
    bool finished_ = false;
};

}  // namespace detail

/// An asynchronous sequence of values: producers on any thread yield, one
/// consumer awaits next(). Copies share one stream.
///
///     AsyncStream<Event> events(BufferingPolicy::bufferingNewest(16));
///     events.yield(event);                            // any thread
///     while (auto event = co_await events.next()) { ... }
///     // after finish(): the rest is drained, then next() returns nothing
///
/// Cancelling the consumer's task wakes its next() with TaskCancelled;
/// the stream stays usable.
template <class T>
class AsyncStream {
public:
    explicit AsyncStream(BufferingPolicy policy = BufferingPolicy::unbounded())
        : state_(std::make_shared<detail::StreamState<T>>(policy)) {}

    YieldResult yield(T value) const { return state_->yield(std::move(value)); }
    /// Ends the stream; later yields are discarded.
    void finish() const { state_->finish(); }

    /// The next value, or nothing once finished and drained. One consumer at
    /// a time (a second concurrent one gets already_started).
    asio::awaitable<std::optional<T>> next() const { return detail::StreamState<T>::next(state_); }

    /// How many values the buffering policy has dropped so far.
    std::size_t droppedCount() const { return state_->droppedCount(); }

private:
    friend class Broadcaster<T>;
    friend class StreamFanOut<T>;
    explicit AsyncStream(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::StreamState<T>> state_;
};

}  // namespace vantely::runtime
