#pragma once

#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/CancellationToken.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

// Stream operations that wait tie the stream to the waiting task: cancelling
// the task closes the stream, which is what makes a pending receive or send
// return at all, whatever the transport underneath does with cancellation.

namespace vantely {

/// Keeps `close` installed as the calling task's cancellation handler for as
/// long as the guard lives (removed on every way out of the operation).
class StreamCancellationGuard {
public:
    /// Installs the handler; when the task is cancelled already, the handler
    /// has closed the stream and this fails with TaskCancelled.
    static runtime::asio::awaitable<StreamCancellationGuard> install(std::function<void()> close);

    StreamCancellationGuard(StreamCancellationGuard&&) noexcept = default;
    StreamCancellationGuard& operator=(StreamCancellationGuard&&) noexcept = default;

    /// Fails with TaskCancelled when the task has been cancelled.
    void throwIfCancelled() const;

    /// Awaits one operation of the stream. A failure that comes after the
    /// task was cancelled is the closing's doing, so it is reported as
    /// TaskCancelled; any other failure passes unchanged.
    template <class T>
    runtime::asio::awaitable<T> await(runtime::asio::awaitable<T> operation) const {
        try {
            co_return co_await std::move(operation);
        } catch (...) {
            throwIfCancelled();
            throw;
        }
    }

private:
    StreamCancellationGuard(runtime::CancellationToken token, runtime::CancellationRegistration registration)
        : token_(std::move(token)), registration_(std::move(registration)) {}

    runtime::CancellationToken token_;
    runtime::CancellationRegistration registration_;
};

}  // namespace vantely
