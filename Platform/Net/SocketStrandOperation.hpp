#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>

#include "Platform/Net/SocketError.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::net {

/// Runs `operation` on its socket's `strand` for the awaiting task. Asio's own
/// cancellation is kept out of the spawned operation: in this Asio its
/// forwarding may outlive the operation. Cancelling the waiting task runs
/// `close` instead, which ends the operation; failures are then reported as
/// rethrowSocketFailure says, `closed` telling whether this side closed the
/// socket. `close` must keep the socket's owner (and so `closed`) alive.
template <class T>
runtime::asio::awaitable<T> onSocketStrand(runtime::asio::any_io_executor strand, std::function<void()> close,
                                           const std::atomic<bool>& closed, runtime::asio::awaitable<T> operation) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    runtime::CancellationRegistration closing = token.onCancel(std::move(close));
    auto unforwarded = runtime::asio::bind_cancellation_slot(runtime::asio::cancellation_slot(),
                                                             runtime::asio::use_awaitable);
    std::exception_ptr failure;
    try {
        co_return co_await runtime::asio::co_spawn(strand, std::move(operation), unforwarded);
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowSocketFailure(std::move(failure), token, closed);
}

}  // namespace vantely::net
