/*
 * Wraps a Beast WebSocket so that coroutines can receive and send whole messages and close it.
 * After accept(), stream work runs on the transport's executor: receive() spawns its read there,
 * and sends and closes go to a queue drained by one writer. The queue and its flags belong to that
 * executor, while the close codes are shared under closeMutex_. Closing stops new sends, lets
 * queued ones go out, then performs the close handshake. A read error, a write error or a finished
 * close leads to markEnded(), which aborts the transport and wakes shutDown().
 */
#include "AccessService/Server/BeastServiceSocket.hpp"

#include <system_error>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "Platform/Net/UnforwardedAwait.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::service {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

/// Room left after a received message's bytes: a handler that appends a short
/// trailer before sending the message on (the relay's 32-byte tag) then
/// copies nothing.
constexpr std::size_t messageTrailerRoom = 32;

std::exception_ptr socketNotConnected() {
    return std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::not_connected)));
}

}  // namespace

template <class Stream>
BeastServiceSocket<Stream>::BeastServiceSocket(std::shared_ptr<ConnectionTransport<Stream>> transport,
                                               std::chrono::seconds handshakeTime)
    : transport_(std::move(transport)), webSocket_(transport_->stream()) {
    // Beast's own timer bounds the opening and closing handshakes; the
    // handlers decide for themselves how long a quiet socket may live.
    webSocket_.set_option(websocket::stream_base::timeout{handshakeTime, websocket::stream_base::none(), false});
    websocket::permessage_deflate noCompression;
    noCompression.server_enable = false;
    webSocket_.set_option(noCompression);
    // receive() bounds each message itself, so that an oversized one closes with policyViolation.
    webSocket_.read_message_max(0);
    // One frame per message: relayed chunks cross without a header every few kilobytes.
    webSocket_.auto_fragment(false);
}

template <class Stream>
asio::awaitable<bool> BeastServiceSocket<Stream>::accept(const Request& request, const std::string& subprotocol,
                                                        beast::flat_buffer alreadyRead) {
    // Bytes read along with the HTTP request may already belong to the WebSocket stream; they must
    // be in the buffer before the handshake, or they would be lost.
    webSocket_.next_layer().buffer() = std::move(alreadyRead);
    webSocket_.set_option(websocket::stream_base::decorator([subprotocol](websocket::response_type& response) {
        response.set(beast::http::field::sec_websocket_protocol, subprotocol);
    }));
    boost::system::error_code error;
    co_await webSocket_.async_accept(request, net::unforwarded(error));
    co_return !error;
}

template <class Stream>
asio::awaitable<SocketEvent> BeastServiceSocket<Stream>::receive(std::size_t maximumBytes) {
    auto self = this->shared_from_this();
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    // A waiting read can only end safely by closing the socket.
    runtime::CancellationRegistration closing = token.onCancel([self] { self->close(websocket_close::goingAway); });
    // The empty cancellation slot keeps Asio's own cancellation from reaching the spawned read;
    // ending it is left to the close registered above.
    auto unforwardedAwait = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
    std::optional<SocketEvent> event;
    try {
        event = co_await asio::co_spawn(transport_->executor(), self->readMessage(maximumBytes), unforwardedAwait);
    } catch (...) {
        // After a cancellation the read's outcome is dropped, result or exception, and the task's
        // cancellation is thrown in its place.
        if (!token.isCancelled()) throw;
    }
    if (token.isCancelled()) runtime::throwTaskCancellation();
    co_return std::move(*event);
}

template <class Stream>
asio::awaitable<SocketEvent> BeastServiceSocket<Stream>::readMessage(std::size_t maximumBytes) {
    {
        std::lock_guard lock(closeMutex_);
        if (closeCode_) co_return SocketClosed{*closeCode_};
    }
    // Reused from message to message: a relayed chunk costs no allocation here.
    beast::flat_buffer& buffer = readBuffer_;
    buffer.clear();
    boost::system::error_code error;
    do {
        // One byte over the bound is enough to know the message is too large.
        std::size_t room = maximumBytes + 1 - buffer.size();
        co_await webSocket_.async_read_some(buffer, room, net::unforwarded(error));
        if (error) break;
        // With a bound of 100 and 60 bytes buffered, the read asks for at most 41. The buffer can
        // thus reach 101, which trips this test, but no more, however large the message is.
        if (buffer.size() > maximumBytes) {
            close(websocket_close::policyViolation);
            co_return SocketClosed{endCode()};
        }
    } while (!webSocket_.is_message_done());
    if (!error) {
        auto bytes = static_cast<const std::uint8_t*>(buffer.data().data());
        SocketMessage message{webSocket_.got_binary(), {}};
        message.data.reserve(buffer.size() + messageTrailerRoom);
        message.data.assign(bytes, bytes + buffer.size());
        co_return message;
    }
    std::uint16_t seen = websocket_close::abnormal;
    if (error == websocket::error::closed) {
        auto code = static_cast<std::uint16_t>(webSocket_.reason().code);
        // A close frame may carry no code, which Beast reports as 0; that becomes noStatus, while
        // an end without a close frame stays abnormal.
        seen = code == 0 ? websocket_close::noStatus : code;
    }
    {
        std::lock_guard lock(closeMutex_);
        // A code set by close() wins over the one seen here, since the error may be just the
        // result of that close.
        if (!closeCode_) closeCode_ = seen;
    }
    markEnded();
    co_return SocketClosed{endCode()};
}

template <class Stream>
asio::awaitable<void> BeastServiceSocket<Stream>::send(SocketMessage message) {
    auto self = this->shared_from_this();
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    // A message cut off half-written leaves the stream unusable: close it.
    runtime::CancellationRegistration closing = token.onCancel([self] { self->close(websocket_close::goingAway); });
    runtime::Completion<void> written;
    dispatchSend(PendingSend{std::move(message), written});
    co_await written.wait();
}

template <class Stream>
void BeastServiceSocket<Stream>::queue(SocketMessage message) {
    dispatchSend(PendingSend{std::move(message), std::nullopt});
}

template <class Stream>
void BeastServiceSocket<Stream>::dispatchSend(PendingSend send) {
    // Dispatched, not posted: a caller on the strand, or on a loop thread
    // while the strand is free, starts the write itself instead of waking a
    // thread for it.
    asio::dispatch(transport_->executor(), [self = this->shared_from_this(), send = std::move(send)]() mutable {
        self->enqueue(std::move(send));
    });
}

// The first call decides; later ones return early. closeCode_ is what receivers are told and keeps
// a code already recorded from the peer, while localCloseCode_ is what the close frame carries.
template <class Stream>
void BeastServiceSocket<Stream>::close(std::uint16_t code) {
    {
        std::lock_guard lock(closeMutex_);
        if (closeRequested_) return;
        closeRequested_ = true;
        localCloseCode_ = code;
        if (!closeCode_) closeCode_ = code;
    }
    asio::post(transport_->executor(), [self = this->shared_from_this()] { self->queueClose(); });
}

template <class Stream>
asio::awaitable<void> BeastServiceSocket<Stream>::shutDown(std::uint16_t code) {
    close(code);
    co_await endedSignal_.wait();
}

// Runs on the executor. A send that arrives after the close was queued, or after the end, is
// failed at once so that its waiter does not hang.
template <class Stream>
void BeastServiceSocket<Stream>::enqueue(PendingSend send) {
    if (closeQueued_ || ended_) {
        if (send.written) send.written->fail(socketNotConnected());
        return;
    }
    sends_.push_back(std::move(send));
    startWriting();
}

template <class Stream>
void BeastServiceSocket<Stream>::queueClose() {
    closeQueued_ = true;
    startWriting();
}

template <class Stream>
void BeastServiceSocket<Stream>::startWriting() {
    // A WebSocket stream allows one write at a time. A running writer picks up what was queued
    // meanwhile, as it looks at the queue again after each write and at the close flag once the
    // queue is empty.
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(transport_->executor(), writeQueued(), asio::detached);
}

template <class Stream>
asio::awaitable<void> BeastServiceSocket<Stream>::writeQueued() {
    auto self = this->shared_from_this();
    boost::system::error_code error;
    while (!sends_.empty()) {
        PendingSend next = std::move(sends_.front());
        sends_.pop_front();
        // After a failed write the loop goes on just to fail the remaining sends, so that none of
        // their waiters stays suspended.
        if (ended_) {
            if (next.written) next.written->fail(socketNotConnected());
            continue;
        }
        webSocket_.binary(next.message.binary);
        co_await webSocket_.async_write(asio::buffer(next.message.data), net::unforwarded(error));
        if (error) {
            if (next.written) next.written->fail(std::make_exception_ptr(std::system_error(error)));
            markEnded();
        } else if (next.written) {
            next.written->resume();
        }
    }
    // Reached with an empty queue, so messages accepted before the close go out first. Nothing is
    // added during the handshake, because enqueue() refuses once closeQueued_ is set.
    if (closeQueued_ && !closeSent_) {
        closeSent_ = true;
        if (!ended_ && webSocket_.is_open()) {
            std::uint16_t code;
            {
                std::lock_guard lock(closeMutex_);
                code = localCloseCode_;
            }
            co_await webSocket_.async_close(websocket::close_reason(code), net::unforwarded(error));
        }
        markEnded();
    }
    writing_ = false;
}

template <class Stream>
void BeastServiceSocket<Stream>::markEnded() {
    // Both the reader and the writer can get here, so only the first call counts. The code is
    // filled in before the signal, so whoever waits on it finds one recorded.
    if (ended_) return;
    ended_ = true;
    {
        std::lock_guard lock(closeMutex_);
        if (!closeCode_) closeCode_ = websocket_close::abnormal;
    }
    transport_->abort();
    endedSignal_.resume();
}

template <class Stream>
std::uint16_t BeastServiceSocket<Stream>::endCode() const {
    std::lock_guard lock(closeMutex_);
    return closeCode_.value_or(websocket_close::abnormal);
}

// The member templates are defined in this source file, so the stream types used elsewhere must be
// instantiated here to link.
template class BeastServiceSocket<PlainStream>;
template class BeastServiceSocket<TLSStream>;

}  // namespace vantely::service
