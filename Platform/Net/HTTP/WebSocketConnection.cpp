#include "Platform/Net/HTTP/WebSocketConnection.hpp"

#include <atomic>
#include <type_traits>
#include <utility>

#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/Net/HTTP/ServerTLSContext.hpp"
#include "Platform/Net/HTTP/ServiceDial.hpp"
#include "Platform/Net/HTTP/ServiceTarget.hpp"
#include "Platform/Net/HTTP/StrandedOperations.hpp"
#include "Platform/Net/HTTP/ThrowIfFailed.hpp"
#include "Platform/Net/HTTP/WebSocketError.hpp"
#include "Platform/Net/HTTP/WriteTurns.hpp"
#include "Platform/Net/SocketError.hpp"
#include "Platform/Net/UnforwardedAwait.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::net::http {
namespace {

namespace asio = runtime::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

template <class NextLayer>
class BeastWebSocketConnection final : public WebSocketConnection {
public:
    static constexpr bool secure = !std::is_same_v<NextLayer, tcp::socket>;

    BeastWebSocketConnection(const asio::any_io_executor& executor, ServiceTarget target, WebSocketOptions options)
        : operations_(asio::make_strand(executor)),
          strand_(operations_.strand()),
          resolver_(strand_),
          target_(std::move(target)),
          options_(std::move(options)),
          tls_(secure ? makeServerVerifyingContext() : nullptr),
          stream_(makeStream()) {}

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
        if (closing_.exchange(true)) return;
        operations_.end();
        auto self = shared();
        // Bounds the wait for the peer's answer; the handshake stops it when it ends.
        runtime::Task<void> limit = runtime::spawn(strand_, [self]() -> asio::awaitable<void> {
            auto sleep = self->options_.clock.sleep(closingLimit);
            co_await std::move(sleep);
            self->cancel();
        });
        asio::co_spawn(strand_, closingHandshake(self, code, std::move(limit)), asio::detached);
    }

    void cancel() override {
        operations_.end();
        auto self = shared();
        asio::post(strand_, [self] {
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

    void closeSocket() {
        error_code ignored;
        socket().close(ignored);
    }

    template <class T>
    asio::awaitable<T> onStrand(asio::awaitable<T> operation) {
        auto self = shared();
        // Once closeWith() began, its handshake closes the socket: a waiter
        // cancelled now must not cut the close frame short.
        return operations_.run(
            self,
            [self] {
                if (!self->closing_) self->cancel();
            },
            std::move(operation));
    }

    void throwIfCancelled() const { operations_.throwIfEnded(); }

    asio::awaitable<void> connectOnStrand() {
        co_await dialService(socket(), resolver_, target_, options_.localAddress, operations_.ended());
        localEndpoint_ = socket().local_endpoint();
        if constexpr (secure) co_await secureService(stream_.next_layer(), target_);
        co_await upgrade();
    }

    asio::awaitable<void> upgrade() {
        const std::string subprotocol = options_.subprotocol;
        stream_.set_option(websocket::stream_base::decorator([subprotocol](websocket::request_type& request) {
            if (!subprotocol.empty()) request.set(beast::http::field::sec_websocket_protocol, subprotocol);
        }));
        websocket::response_type response;
        error_code error;
        co_await stream_.async_handshake(response, target_.hostHeader(), target_.resource, unforwarded(error));
        if (error == websocket::error::upgrade_declined) error = WebSocketError::notUpgraded;
        throwIfFailed(error);
        if (response[beast::http::field::sec_websocket_protocol] != subprotocol) {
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
            std::size_t room = options_.maximumMessageBytes + 1 - buffer.size();
            co_await stream_.async_read_some(buffer, room, unforwarded(error));
            if (error == websocket::error::closed) {
                peerCloseCode_ = static_cast<std::uint16_t>(stream_.reason().code);
                error = WebSocketError::closedByPeer;
            }
            throwIfFailed(error);
            if (buffer.size() > options_.maximumMessageBytes) {
                socket().close(error);
                throw boost::system::system_error(WebSocketError::messageTooLarge);
            }
        } while (!stream_.is_message_done());
        const auto* begin = static_cast<const std::uint8_t*>(buffer.cdata().data());
        co_return WebSocketMessage{stream_.got_binary(), Bytes(begin, begin + buffer.size())};
    }

    asio::awaitable<void> sendOnStrand(bool binary, Bytes message) {
        throwIfCancelled();
        co_await writeTurns_.take();
        HeldWriteTurn turn(writeTurns_);
        throwIfCancelled();
        stream_.binary(binary);
        error_code error;
        co_await stream_.async_write(asio::buffer(message), unforwarded(error));
        throwIfFailed(error);
    }

    asio::awaitable<void> closeOnStrand(std::uint16_t code) {
        throwIfCancelled();
        co_await writeTurns_.take();
        HeldWriteTurn turn(writeTurns_);
        throwIfCancelled();
        error_code error;
        co_await stream_.async_close(websocket::close_reason(code), unforwarded(error));
        throwIfFailed(error);
    }

    /// closeWith()'s handshake: after the send in progress, and over however
    /// it ends; the socket closes either way.
    static asio::awaitable<void> closingHandshake(std::shared_ptr<BeastWebSocketConnection> self, std::uint16_t code,
                                                  runtime::Task<void> limit) {
        co_await self->writeTurns_.take();
        HeldWriteTurn turn(self->writeTurns_);
        // Before the upgrade has finished (or after the peer closed) there is
        // no open WebSocket to close: the dial in progress is cut instead.
        if (self->stream_.is_open()) {
            error_code ignored;
            co_await self->stream_.async_close(websocket::close_reason(code), unforwarded(ignored));
        }
        limit.cancel();
        self->resolver_.cancel();
        self->closeSocket();
    }

    StrandedOperations operations_;
    StrandedOperations::Strand strand_;
    tcp::resolver resolver_;
    ServiceTarget target_;
    WebSocketOptions options_;
    std::shared_ptr<ssl::context> tls_;
    Stream stream_;
    WriteTurns writeTurns_;
    std::atomic<bool> closing_{false};
};

}  // namespace

std::shared_ptr<WebSocketConnection> WebSocketConnection::create(const asio::any_io_executor& executor, const URL& url,
                                                                 WebSocketOptions options) {
    auto target = ServiceTarget::webSocket(url);
    if (target.secure)
        return std::make_shared<BeastWebSocketConnection<ssl::stream<tcp::socket>>>(executor, std::move(target),
                                                                                    std::move(options));
    return std::make_shared<BeastWebSocketConnection<tcp::socket>>(executor, std::move(target), std::move(options));
}

}  // namespace vantely::net::http
