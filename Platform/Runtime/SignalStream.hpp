#pragma once

#include <optional>
#include <variant>

#include "Platform/Runtime/AsyncStream.hpp"

namespace vantely::runtime {

/// Wake-ups for one consumer loop that keep only the newest undelivered
/// signal: any number of signals before the consumer runs arrive as one, so
/// a burst of events costs one pass of the woken loop. Copies share one
/// stream; signal() and finish() may come from any thread.
///
///     SignalStream wake;
///     wake.signal();                     // producer, after storing its work
///     while (co_await wake.next()) { ... take the stored work ... }
class SignalStream {
public:
    SignalStream() : stream_(BufferingPolicy::bufferingNewest(1)) {}

    void signal() const { stream_.yield(std::monostate{}); }
    /// Ends the stream; next() then answers false.
    void finish() const { stream_.finish(); }
    /// True for a signal, false once finished. Cancelling the consumer's task
    /// fails it with TaskCancelled.
    asio::awaitable<bool> next() const {
        std::optional<std::monostate> value = co_await stream_.next();
        co_return value.has_value();
    }

private:
    AsyncStream<std::monostate> stream_;
};

}  // namespace vantely::runtime
