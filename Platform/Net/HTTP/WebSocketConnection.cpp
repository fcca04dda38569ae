/*
 * Implements the WebSocket client connection over plain TCP or TLS. Each awaited call hands a
 * coroutine to onStrand(), which runs it on the connection's strand and waits for its outcome
 * through a Completion registered in pending_. Ending the connection fails those outcomes at once,
 * while the socket work winds down on the strand. connect() has to succeed before messages can
 * pass, and sends and closes take turns through writeTurns_.
 */
#include "Platform/Net/HTTP/WebSocketConnection.hpp"

#include <atomic>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/Net/HTTP/PendingOperations.hpp"
#include "Platform/Net/HTTP/ServerTLSContext.hpp"
#include "Platform/Net/HTTP/WebSocketError.hpp"
#include "Platform/Net/HTTP/WebSocketTarget.hpp"
#include "Platform/Net/HTTP/WriteTurns.hpp"
#include "Platform/Net/SocketError.hpp"
#include "Platform/Net/UnforwardedAwait.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::net::http {
namespace {

namespace asio = runtime::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

void throwIf(const error_code& error) {
    if (error) throw boost::system::system_error(error);
}

// NextLayer is what lies under the WebSocket: a TCP socket, or a TLS stream around one. Objects
// must be owned by a shared_ptr, as create() makes them, because the work on the strand holds the
// connection through shared().
template <class NextLayer>
class BeastWebSocketConnection final : public WebSocketConnection {
public:
    // Known at compile time, so the TLS steps are compiled only for a layer that has them.
    static constexpr bool secure = !std::is_same_v<NextLayer, tcp::socket>;

    // Fields are initialised in the order of their declaration: strand_ must precede resolver_ and
    // stream_, and tls_ must precede stream_, because makeStream() uses both.
    BeastWebSocketConnection(const asio::any_io_executor& executor, WebSocketTarget target, WebSocketOptions options)
        : strand_(asio::make_strand(executor)),
          resolver_(strand_),
          target_(std::move(target)),
          options_(std::move(options)),
          tls_(secure ? makeServerVerifyingContext() : nullptr),
          stream_(makeStream()) {}

    // connectOnStrand() only creates a suspended coroutine here; its body first runs once
    // onStrand() has spawned it on the strand.
    asio::awaitable<void> connect() override { co_await onStrand(connectOnStrand()); }

    asio::awaitable<WebSocketMessage> receive() override {
        WebSocketMessage message = co_await onStrand(receiveOnStrand());
        co_return message;
    }

    asio::awaitable<void> send(Bytes message) override { co_await onStrand(sendOnStrand(true, std::move(message))); }

    asio::awaitable<void> sendText(std::string text) override {
        co_await onStrand(sendOnStrand(false, Bytes(text.begin(), text.end())));
    }

    asio::awaitable<void> close(std::uint16_t code) override { co_await onStrand(closeOnStrand(code)); }

    void closeWith(std::uint16_t code) override {
        // Lets the first call through; a repeated one starts neither a second handshake nor a
        // second timer.
        if (closing_.exchange(true)) return;
        // Callers stop waiting now, before the closing handshake, whose result nobody awaits.
        endOperations();
        auto self = shared();
        // Bounds the wait for the peer's answer; the handshake stops it when it ends.
        runtime::Task<void> limit = runtime::spawn(strand_, [self]() -> asio::awaitable<void> {
            co_await self->options_.clock.sleep(closingLimit);
            // Closing the socket makes a stalled async_close() end with an error, so
            // closingHandshake() can finish and let go of the connection.
            self->cancel();
        });
        asio::co_spawn(strand_, closingHandshake(self, code, std::move(limit)), asio::detached);
    }

    // Awaited operations fail on the calling thread, without waiting for the strand. The socket
    // itself is closed later, by the posted step, which keeps the connection alive until it has
    // run.
    void cancel() override {
        endOperations();
        auto self = shared();
        asio::post(strand_, [self] {
            // Closing the socket does not stop a name lookup, so the resolver needs a cancel of
            // its own.
            self->resolver_.cancel();
            self->closeSocket();
        });
    }

private:
    using Stream = websocket::stream<NextLayer>;

    Stream makeStream() {
        if constexpr (secure) return Stream(strand_, *tls_);
        else return Stream(strand_);
    }

    std::shared_ptr<BeastWebSocketConnection> shared() {
        return std::static_pointer_cast<BeastWebSocketConnection>(shared_from_this());
    }

    tcp::socket& socket() { return beast::get_lowest_layer(stream_); }

    // Drops the TCP connection without a close frame or a TLS shutdown. Socket operations under
    // way then end with an error.
    void closeSocket() {
        error_code ignored;
        socket().close(ignored);
    }

    /// Later operations are refused and the awaited ones fail at once, while
    /// their socket work ends on the strand.
    void endOperations() {
        // Set before the waiters are woken, because onStrand() passes this flag on when it
        // rethrows their failure.
        cancelled_ = true;
        pending_.end(std::make_exception_ptr(boost::system::system_error(SocketError::closedLocally)));
    }

    /// Runs `operation` on the strand for the awaiting task. Its cancellation
    /// closes the socket rather than reaching into Asio's operation, which in
    /// Asio 1.81 may be touched after it completed.
    template <class T>
    asio::awaitable<T> onStrand(asio::awaitable<T> operation) {
        auto self = shared();
        runtime::CancellationToken token = co_await runtime::currentCancellation();
        // The whole connection ends, not just this operation: cancelling a task that awaits
        // receive() also fails a send() awaited by another.
        runtime::CancellationRegistration closing = token.onCancel([self] { self->cancel(); });
        runtime::Completion<T> outcome;
        // Registered before the work is spawned, so that an end() falling between the two still
        // reaches this waiter.
        std::optional<std::uint64_t> id =
            pending_.add([outcome](std::exception_ptr failure) { outcome.fail(std::move(failure)); });
        // Without an id the connection had already ended: add() has failed the outcome, the
        // operation is dropped unstarted, and the wait below throws.
        if (id) asio::co_spawn(strand_, settle(self, *id, std::move(operation), outcome), asio::detached);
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
        rethrowSocketFailure(std::move(failure), token, cancelled_);
    }

    /// The strand side of onStrand(): the operation's outcome goes to its
    /// waiter unless the connection ended and failed it already.
    template <class T>
    static asio::awaitable<void> settle(std::shared_ptr<BeastWebSocketConnection> self, std::uint64_t id,
                                        asio::awaitable<T> operation, runtime::Completion<T> outcome) {
        // Every exception has to be passed to the outcome: this coroutine is spawned detached, so
        // one that escaped would be lost and the waiter would never wake.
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
        // The self parameter holds the connection, and pending_ with it, up to this point, even if
        // the caller has long since gone.
        self->pending_.remove(id);
    }

    void throwIfCancelled() const {
        if (cancelled_) throw boost::system::system_error(SocketError::closedLocally);
    }

    asio::awaitable<void> connectOnStrand() {
        throwIfCancelled();
        std::optional<asio::ip::address> local;
        // Checked before the lookup, so a malformed local address fails without touching the
        // network.
        if (options_.localAddress) {
            error_code invalid;
            local = asio::ip::make_address(*options_.localAddress, invalid);
            if (invalid) throw boost::system::system_error(WebSocketError::localAddressUnusable);
        }
        error_code error;
        auto endpoints =
            co_await resolver_.async_resolve(target_.host, std::to_string(target_.port), unforwarded(error));
        throwIf(error);
        co_await connectSocket(endpoints, local);
        socket().set_option(tcp::no_delay(true));
        // Noted while the socket is connected, since a closed one can no longer be asked for its
        // endpoint.
        localEndpoint_ = socket().local_endpoint();
        if constexpr (secure) {
            // Must precede the handshake, whose first message carries the server name.
            requireServerName(stream_.next_layer().native_handle(), target_.host);
            co_await stream_.next_layer().async_handshake(ssl::stream_base::client, unforwarded(error));
            throwIf(error);
        }
        co_await upgrade();
    }

    asio::awaitable<void> connectSocket(const tcp::resolver::results_type& endpoints,
                                        const std::optional<asio::ip::address>& local) {
        // This value remains only if each address is skipped for being of the other family than
        // the local one.
        error_code error = WebSocketError::localAddressUnusable;
        for (const auto& entry : endpoints) {
            tcp::endpoint endpoint = entry.endpoint();
            if (local && local->is_v4() != endpoint.address().is_v4()) continue;
            // cancel() closes the socket of the current attempt only; this check keeps the loop
            // from opening it again for the next address.
            throwIfCancelled();
            // Clears away the previous failed attempt, as open() fails on a socket that is still
            // open.
            socket().close(error);
            socket().open(endpoint.protocol(), error);
            if (!error && local) socket().bind(tcp::endpoint(*local, 0), error);
            if (!error) co_await socket().async_connect(endpoint, unforwarded(error));
            if (!error) co_return;
        }
        // The socket may have been closed under the dial by cancel().
        throwIfCancelled();
        // Reached with the last attempt's error; a local close was reported by the check before
        // it.
        throwIf(error);
    }

    asio::awaitable<void> upgrade() {
        const std::string subprotocol = options_.subprotocol;
        // The decorator stays stored in the stream, so it captures its own copy of the name.
        stream_.set_option(websocket::stream_base::decorator([subprotocol](websocket::request_type& request) {
            if (!subprotocol.empty()) request.set(beast::http::field::sec_websocket_protocol, subprotocol);
        }));
        websocket::response_type response;
        error_code error;
        co_await stream_.async_handshake(response, target_.hostHeader(), target_.resource, unforwarded(error));
        if (error == websocket::error::upgrade_declined) error = WebSocketError::notUpgraded;
        throwIf(error);
        // A missing header reads as empty. If none was requested the server must name none; if
        // "chat" was requested the answer must be exactly "chat".
        if (response[beast::http::field::sec_websocket_protocol] != subprotocol) {
            // The upgrade itself succeeded, so the connection would otherwise stay open after the
            // failure. The error variable merely absorbs the result of close().
            socket().close(error);
            throw boost::system::system_error(WebSocketError::subprotocolRefused);
        }
    }

    /// Reads the message a piece at a time, never holding more than one
    /// byte over the limit: a longer message ends the connection.
    asio::awaitable<WebSocketMessage> receiveOnStrand() {
        throwIfCancelled();
        beast::flat_buffer buffer;
        error_code error;
        do {
            // With a limit of 10, an empty buffer leaves room for 11 bytes and one holding 4
            // leaves 7. At exactly 10 there is room for 1, which is enough to notice a longer
            // message. Beast takes 0 as "choose a size", and the check below keeps room from
            // falling to that.
            std::size_t room = options_.maximumMessageBytes + 1 - buffer.size();
            co_await stream_.async_read_some(buffer, room, unforwarded(error));
            if (error == websocket::error::closed) {
                // Stored before the throw, so the peer's code is in place when the caller sees
                // closedByPeer.
                peerCloseCode_ = static_cast<std::uint16_t>(stream_.reason().code);
                error = WebSocketError::closedByPeer;
            }
            throwIf(error);
            if (buffer.size() > options_.maximumMessageBytes) {
                socket().close(error);
                throw boost::system::system_error(WebSocketError::messageTooLarge);
            }
        } while (!stream_.is_message_done());
        // A flat_buffer keeps its content in one contiguous block, so a single pointer range
        // covers the whole message, even an empty one.
        const auto* begin = static_cast<const std::uint8_t*>(buffer.cdata().data());
        co_return WebSocketMessage{stream_.got_binary(), Bytes(begin, begin + buffer.size())};
    }

    asio::awaitable<void> sendOnStrand(bool binary, Bytes message) {
        throwIfCancelled();
        // Beast allows one message write at a time, so a second sender waits here until the turn
        // is free.
        co_await writeTurns_.take();
        HeldWriteTurn turn(writeTurns_);
        // Checked again because the connection may have ended during the wait for the turn.
        throwIfCancelled();
        // The message type is a setting of the stream, not of the write. It may be changed only
        // while holding the turn, or a text send could alter the type of a binary one.
        stream_.binary(binary);
        error_code error;
        // The buffer only points at the bytes; message lives in this coroutine's frame and so
        // outlasts the write.
        co_await stream_.async_write(asio::buffer(message), unforwarded(error));
        throwIf(error);
    }

    asio::awaitable<void> closeOnStrand(std::uint16_t code) {
        throwIfCancelled();
        // A close takes a turn like a send does, so it cannot cut into a message that is being
        // written.
        co_await writeTurns_.take();
        HeldWriteTurn turn(writeTurns_);
        throwIfCancelled();
        error_code error;
        co_await stream_.async_close(websocket::close_reason(code), unforwarded(error));
        throwIf(error);
    }

    /// closeWith()'s handshake: after the send in progress, and over however
    /// it ends; the socket closes either way.
    static asio::awaitable<void> closingHandshake(std::shared_ptr<BeastWebSocketConnection> self, std::uint16_t code,
                                                  runtime::Task<void> limit) {
        // There is no check of cancelled_ here: closeWith() has already set it, and the check
        // would stop the handshake. Sends still queued do check it when their turn comes, and give
        // up without writing.
        co_await self->writeTurns_.take();
        HeldWriteTurn turn(self->writeTurns_);
        error_code ignored;
        // Sends the close frame and waits for the peer's; the limit task closes the socket if that
        // takes too long.
        co_await self->stream_.async_close(websocket::close_reason(code), unforwarded(ignored));
        limit.cancel();
        self->closeSocket();
    }

    // Once the object is built, stream_, resolver_ and writeTurns_ are used only on this strand,
    // which is why they need no lock.
    asio::strand<asio::any_io_executor> strand_;
    tcp::resolver resolver_;
    WebSocketTarget target_;
    WebSocketOptions options_;
    // Null for a plain connection, where makeStream() does not use it.
    std::shared_ptr<ssl::context> tls_;
    Stream stream_;
    WriteTurns writeTurns_;
    PendingOperations pending_;
    // Atomic because callers set it on their own threads while the strand reads it.
    std::atomic<bool> cancelled_{false};
    // Separate from cancelled_, which cancel() sets too: this one records only that closeWith()
    // was called.
    std::atomic<bool> closing_{false};
};

}  // namespace

// Dials nothing; that is left to connect(). A secure target does build its TLS context here, so
// service settings that cannot be used make create() itself throw.
std::shared_ptr<WebSocketConnection> WebSocketConnection::create(const asio::any_io_executor& executor, const URL& url,
                                                                 WebSocketOptions options) {
    auto target = WebSocketTarget::of(url);
    if (target.secure)
        return std::make_shared<BeastWebSocketConnection<ssl::stream<tcp::socket>>>(executor, std::move(target),
                                                                                    std::move(options));
    return std::make_shared<BeastWebSocketConnection<tcp::socket>>(executor, std::move(target), std::move(options));
}

}  // namespace vantely::net::http
