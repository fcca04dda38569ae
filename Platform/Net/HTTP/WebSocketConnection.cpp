#include "Platform/Net/HTTP/WebSocketConnection.hpp"

#include <atomic>
#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/Net/HTTP/ServerTLSContext.hpp"
#include "Platform/Net/HTTP/WebSocketError.hpp"
#include "Platform/Net/HTTP/WebSocketTarget.hpp"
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

void throwIf(const error_code& error) {
    if (error) throw boost::system::system_error(error);
}

template <class NextLayer>
class BeastWebSocketConnection final : public WebSocketConnection {
public:
    static constexpr bool secure = !std::is_same_v<NextLayer, tcp::socket>;

    BeastWebSocketConnection(const asio::any_io_executor& executor, WebSocketTarget target, WebSocketOptions options)
        : strand_(asio::make_strand(executor)),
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

    asio::awaitable<void> send(Bytes message) override { co_await onStrand(sendOnStrand(std::move(message))); }

    asio::awaitable<void> sendText(std::string) override {
        // Replaced by the queued sender being written now.
        throw std::logic_error("text messages are not sent yet");
        co_return;
    }

    asio::awaitable<void> close(std::uint16_t code) override { co_await onStrand(closeOnStrand(code)); }

    void closeWith(std::uint16_t) override { cancel(); }

    void cancel() override {
        cancelled_ = true;
        auto self = std::static_pointer_cast<BeastWebSocketConnection>(shared_from_this());
        asio::post(strand_, [self] {
            self->resolver_.cancel();
            error_code ignored;
            beast::get_lowest_layer(self->stream_).close(ignored);
        });
    }

private:
    using Stream = websocket::stream<NextLayer>;

    Stream makeStream() {
        if constexpr (secure) return Stream(strand_, *tls_);
        else return Stream(strand_);
    }

    tcp::socket& socket() { return beast::get_lowest_layer(stream_); }

    /// Runs `operation` on the strand for the awaiting task. Its cancellation
    /// closes the socket rather than reaching into Asio's operation, which in
    /// Asio 1.81 may be touched after it completed.
    template <class T>
    asio::awaitable<T> onStrand(asio::awaitable<T> operation) {
        auto self = shared_from_this();
        runtime::CancellationToken token = co_await runtime::currentCancellation();
        runtime::CancellationRegistration closing = token.onCancel([this, self] { cancel(); });
        auto unforwardedCompletion = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
        std::exception_ptr failure;
        try {
            co_return co_await asio::co_spawn(strand_, std::move(operation), unforwardedCompletion);
        } catch (...) {
            failure = std::current_exception();
        }
        rethrowSocketFailure(std::move(failure), token, cancelled_);
    }

    void throwIfCancelled() const {
        if (cancelled_) throw boost::system::system_error(SocketError::closedLocally);
    }

    asio::awaitable<void> connectOnStrand() {
        throwIfCancelled();
        std::optional<asio::ip::address> local;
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
        localEndpoint_ = socket().local_endpoint();
        if constexpr (secure) {
            requireServerName(stream_.next_layer().native_handle(), target_.host);
            co_await stream_.next_layer().async_handshake(ssl::stream_base::client, unforwarded(error));
            throwIf(error);
        }
        co_await upgrade();
    }

    asio::awaitable<void> connectSocket(const tcp::resolver::results_type& endpoints,
                                        const std::optional<asio::ip::address>& local) {
        error_code error = WebSocketError::localAddressUnusable;
        for (const auto& entry : endpoints) {
            tcp::endpoint endpoint = entry.endpoint();
            if (local && local->is_v4() != endpoint.address().is_v4()) continue;
            throwIfCancelled();
            socket().close(error);
            socket().open(endpoint.protocol(), error);
            if (!error && local) socket().bind(tcp::endpoint(*local, 0), error);
            if (!error) co_await socket().async_connect(endpoint, unforwarded(error));
            if (!error) co_return;
        }
        // The socket may have been closed under the dial by cancel().
        throwIfCancelled();
        throwIf(error);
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
        throwIf(error);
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
            throwIf(error);
            if (buffer.size() > options_.maximumMessageBytes) {
                socket().close(error);
                throw boost::system::system_error(WebSocketError::messageTooLarge);
            }
        } while (!stream_.is_message_done());
        const auto* begin = static_cast<const std::uint8_t*>(buffer.cdata().data());
        co_return WebSocketMessage{stream_.got_binary(), Bytes(begin, begin + buffer.size())};
    }

    asio::awaitable<void> sendOnStrand(Bytes message) {
        throwIfCancelled();
        stream_.binary(true);
        error_code error;
        co_await stream_.async_write(asio::buffer(message), unforwarded(error));
        throwIf(error);
    }

    asio::awaitable<void> closeOnStrand(std::uint16_t code) {
        throwIfCancelled();
        error_code error;
        co_await stream_.async_close(websocket::close_reason(code), unforwarded(error));
        throwIf(error);
    }

    asio::strand<asio::any_io_executor> strand_;
    tcp::resolver resolver_;
    WebSocketTarget target_;
    WebSocketOptions options_;
    std::shared_ptr<ssl::context> tls_;
    Stream stream_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace

std::shared_ptr<WebSocketConnection> WebSocketConnection::create(const asio::any_io_executor& executor, const URL& url,
                                                                 WebSocketOptions options) {
    auto target = WebSocketTarget::of(url);
    if (target.secure)
        return std::make_shared<BeastWebSocketConnection<ssl::stream<tcp::socket>>>(executor, std::move(target),
                                                                                    std::move(options));
    return std::make_shared<BeastWebSocketConnection<tcp::socket>>(executor, std::move(target), std::move(options));
}

}  // namespace vantely::net::http
