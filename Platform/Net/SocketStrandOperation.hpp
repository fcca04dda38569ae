#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/Net/SocketError.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::net {

/// Starts one socket operation on its socket's `strand` for the awaiting
/// task and returns its byte count, nothing at the end of the stream.
/// `start(handler)` runs on the strand (at once when the caller runs there
/// already) and starts an Asio operation of signature
/// void(error_code, std::size_t), whose completion resumes the caller
/// directly: no coroutine of its own, no second hop. Asio's own cancellation
/// is kept out of the operation: in this Asio its forwarding may outlive the
/// operation. Cancelling the waiting task runs `close` instead, which ends
/// the operation; failures are then reported as rethrowSocketFailure says,
/// `closed` telling whether this side closed the socket. `close` must keep
/// the socket's owner (and so `closed`) alive, and `start` whatever the
/// operation touches.
template <class Start>
runtime::asio::awaitable<std::optional<std::size_t>> onSocketStrand(runtime::asio::any_io_executor strand,
                                                                    std::function<void()> close,
                                                                    const std::atomic<bool>& closed, Start start) {
    namespace asio = runtime::asio;
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    runtime::CancellationRegistration closing = token.onCancel(std::move(close));
    auto initiate = [&strand](auto handler, Start start) {
        auto unforwarded = asio::bind_cancellation_slot(asio::cancellation_slot(), std::move(handler));
        asio::dispatch(strand, [start = std::move(start), handler = std::move(unforwarded)]() mutable {
            start(std::move(handler));
        });
    };
    std::exception_ptr failure;
    try {
        auto completion = asio::as_tuple(asio::use_awaitable);
        auto operation = asio::async_initiate<decltype(completion), void(boost::system::error_code, std::size_t)>(
            std::move(initiate), completion, std::move(start));
        auto [error, count] = co_await std::move(operation);
        if (error == asio::error::eof) co_return std::nullopt;
        if (!error) co_return count;
        failure = std::make_exception_ptr(boost::system::system_error(error));
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowSocketFailure(std::move(failure), token, closed);
}

}  // namespace vantely::net
