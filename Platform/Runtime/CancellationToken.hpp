#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vantely::runtime {

namespace detail {
class CancellationState;
}

/// Keeps one cancellation handler registered; destroying or resetting it
/// removes the handler. Removed before cancellation, it never runs. Removed
/// once cancellation has begun, it has run when removal returns: removal runs
/// it itself if it was still waiting for its turn, and waits for it if it is
/// running on another thread (from inside the handler it does not wait). So a
/// handler never outlives what it refers to, and every handler registered
/// before cancel() runs exactly once.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration();

    void reset() noexcept;

private:
    friend class CancellationToken;
    CancellationRegistration(std::shared_ptr<detail::CancellationState> state, std::uint64_t id);

    std::shared_ptr<detail::CancellationState> state_;
    std::uint64_t id_ = 0;
};

/// Task-wide cooperative cancellation: a flag any thread may set once, and
/// handlers that run exactly once when it is set. Asio's per-operation
/// cancellation slots only reach the one operation being awaited; this reaches
/// everything the task registered, whenever it registered it.
///
/// Copies share one state. A Task owns one token; code inside the task gets it
/// with `co_await runtime::currentCancellation()`.
class CancellationToken {
public:
    /// A fresh token that is not cancelled.
    CancellationToken();

    bool isCancelled() const noexcept;

    /// Sets the flag and runs every registered handler on this thread, in
    /// registration order. Later calls do nothing. Handlers must not throw.
    void cancel() const noexcept;

    /// Registers a handler for cancellation: it runs exactly once, on the
    /// cancelling thread, or at once on this thread when the token is already
    /// cancelled. Keep handlers short and non-blocking (close a stream, post a
    /// socket close to its strand).
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> handler) const;

    friend bool operator==(const CancellationToken&, const CancellationToken&) = default;

private:
    std::shared_ptr<detail::CancellationState> state_;
};

}  // namespace vantely::runtime
