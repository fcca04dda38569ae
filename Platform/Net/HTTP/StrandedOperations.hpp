#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/Net/HTTP/PendingOperations.hpp"
#include "Platform/Net/SocketError.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Task.hpp"

// How a client connection runs the socket work its callers await: on the
// connection's strand, apart from the awaiting task. The task's
// cancellation closes the socket (through the owner) rather than reaching
// into Asio's operation, which in Asio 1.81 may be touched after it
// completed; the task then fails with TaskCancelled. Ending the connection
// fails every awaited and later operation at once with
// SocketError::closedLocally, while the work itself finishes on the strand.

namespace vantely::net::http {

class StrandedOperations {
public:
    using Strand = runtime::asio::strand<runtime::asio::any_io_executor>;

    explicit StrandedOperations(Strand strand) : strand_(std::move(strand)) {}

    const Strand& strand() const { return strand_; }
    /// Set once end() was called; the strand work checks it before each step.
    const std::atomic<bool>& ended() const { return ended_; }

    /// Runs `operation` on the strand for the awaiting task. `owner` keeps
    /// the connection (and this) alive until the work ends; `closeSocket`
    /// runs when the awaiting task is cancelled.
    template <class T>
    runtime::asio::awaitable<T> run(std::shared_ptr<void> owner, std::function<void()> closeSocket,
                                    runtime::asio::awaitable<T> operation) {
        runtime::CancellationToken token = co_await runtime::currentCancellation();
        runtime::CancellationRegistration closing = token.onCancel(std::move(closeSocket));
        runtime::Completion<T> outcome;
        std::optional<std::uint64_t> id =
            pending_.add([outcome](std::exception_ptr failure) { outcome.fail(std::move(failure)); });
        if (id)
            runtime::asio::co_spawn(strand_, settle(std::move(owner), *id, std::move(operation), outcome),
                                    runtime::asio::detached);
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await outcome.wait();
                co_return;
            } else {
                T value = co_await outcome.wait();
                co_return value;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        rethrowSocketFailure(std::move(failure), token, ended_);
    }

    /// Refuses later operations and fails the awaited ones at once; any
    /// thread, any number of times.
    void end() {
        ended_ = true;
        pending_.end(std::make_exception_ptr(boost::system::system_error(SocketError::closedLocally)));
    }

    void throwIfEnded() const {
        if (ended_) throw boost::system::system_error(SocketError::closedLocally);
    }

private:
    /// The strand side of run(): the outcome goes to the waiter unless the
    /// connection ended and failed it already.
    template <class T>
    runtime::asio::awaitable<void> settle(std::shared_ptr<void> owner, std::uint64_t id,
                                          runtime::asio::awaitable<T> operation, runtime::Completion<T> outcome) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(operation);
                outcome.resume();
            } else {
                T value = co_await std::move(operation);
                outcome.resume(std::move(value));
            }
        } catch (...) {
            outcome.fail(std::current_exception());
        }
        pending_.remove(id);
        // Only now may the connection, and this with it, go.
        owner.reset();
    }

    Strand strand_;
    PendingOperations pending_;
    std::atomic<bool> ended_{false};
};

}  // namespace vantely::net::http
