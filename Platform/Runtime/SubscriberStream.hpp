#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "Platform/Runtime/AsyncStream.hpp"

namespace vantely::runtime {

/// One subscriber's view of a producer's values. It keeps only the newest
/// undelivered value, so a slow consumer skips to the latest state instead
/// of working through a backlog. Dropping the last copy of the stream (the
/// consumer stopped iterating or its task ended) runs the termination
/// handler once, on the dropping thread, so the producer can forget the
/// subscriber.
template <class Element>
class SubscriberStream {
public:
    /// The producer's end: yields go to the consumer, from any thread.
    using Continuation = AsyncStream<Element>;

    SubscriberStream(Continuation continuation, std::function<void()> onTermination)
        : continuation_(std::move(continuation)),
          termination_(std::make_shared<Termination>(std::move(onTermination))) {}

    /// The next value; nothing once the producer finished the stream.
    /// Cancelling the consumer's task fails it with TaskCancelled.
    asio::awaitable<std::optional<Element>> next() const { return continuation_.next(); }

    /// How many values a newer one replaced before they were read.
    std::size_t skippedCount() const { return continuation_.droppedCount(); }

private:
    /// Runs the handler when the last copy of the consumer's stream goes.
    class Termination {
    public:
        explicit Termination(std::function<void()> handler) : handler_(std::move(handler)) {}
        Termination(const Termination&) = delete;
        Termination& operator=(const Termination&) = delete;
        ~Termination() {
            if (handler_) handler_();
        }

    private:
        std::function<void()> handler_;
    };

    Continuation continuation_;
    std::shared_ptr<Termination> termination_;
};

}  // namespace vantely::runtime
