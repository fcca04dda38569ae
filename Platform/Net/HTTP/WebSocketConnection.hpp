#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"

// One client WebSocket (RFC 6455) to a service: "wss" over TLS 1.3 with the
// server's certificate and name verified (ServerTLSContext.hpp), plain "ws"
// only to loopback names (WebSocketTarget.hpp). The socket can be bound to
// a required local address before it connects; exactly one subprotocol is
// offered and the server must select it; a redirect or any other answer
// than 101 is a failure, never followed. Each received message is bounded
// by the read limit before any of it is kept. Pings are answered while a
// receive is pending.
//
// The socket is touched only on a strand of its own; connect, receive, send
// and close run there for the awaiting task, and cancel() may come from any
// thread. Cancelling a task that waits in one of them closes the socket
// (Asio's own cancellation is never forwarded); the task then fails with the
// runtime's TaskCancelled. Sends and closing handshakes wait their turn on
// the strand, one write at a time. After cancel() or closeWith() every
// operation fails with net::SocketError::closedLocally. Other failures are
// boost::system::system_error: WebSocketError, or the network's or TLS's own
// code. The only time limit here is closeWith()'s: otherwise the caller cancels.

namespace vantely::net::http {

struct WebSocketOptions {
    /// Offered in the upgrade; the answer must name exactly it. Empty: none
    /// offered, and the answer must name none.
    std::string subprotocol;
    /// Longest message received; a longer one fails the receive.
    std::size_t maximumMessageBytes = 16384;
    /// A numeric address the socket is bound to (any port) before connecting;
    /// only the server's addresses of its family are dialled.
    std::optional<std::string> localAddress;
    /// Times closeWith()'s wait for the peer's answer.
    runtime::Clock clock = runtime::Clock::continuous();
};

struct WebSocketMessage {
    /// Binary opcode, else text.
    bool binary = true;
    Bytes data;
};

class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection> {
public:
    /// Longest wait for the peer's answer to closeWith().
    static constexpr auto closingLimit = std::chrono::seconds(2);

    /// A connection to `url`, not yet connected; throws
    /// boost::system::system_error (WebSocketError::urlRefused) for a URL
    /// that may not be dialled.
    static std::shared_ptr<WebSocketConnection> create(const runtime::asio::any_io_executor& executor, const URL& url,
                                                       WebSocketOptions options);

    virtual ~WebSocketConnection() = default;
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    /// Resolves the host, connects (from the required local address), runs
    /// the TLS handshake for "wss" and the upgrade. Once.
    virtual runtime::asio::awaitable<void> connect() = 0;
    /// The next whole message; WebSocketError::closedByPeer after the peer's
    /// closing handshake (peerCloseCode() then tells its code).
    virtual runtime::asio::awaitable<WebSocketMessage> receive() = 0;
    /// Sends one binary message. Sends may overlap (a reader's
    /// acknowledgements beside a writer's data): they leave one at a time,
    /// in the order they were called.
    virtual runtime::asio::awaitable<void> send(Bytes message) = 0;
    /// Sends one text message, in the same queue as the binary ones.
    virtual runtime::asio::awaitable<void> sendText(std::string text) = 0;
    /// The closing handshake with `code`: waits for the peer's close frame.
    virtual runtime::asio::awaitable<void> close(std::uint16_t code) = 0;
    /// Ends the connection without waiting, from any thread: pending and
    /// later operations fail with SocketError::closedLocally at once, the
    /// closing handshake with `code` goes out after the send in progress,
    /// and the socket closes when the peer answers or after closingLimit.
    /// Only the first call counts, so the first code is the one sent.
    virtual void closeWith(std::uint16_t code) = 0;
    /// Closes the socket at once, ending every pending operation; any
    /// thread, any number of times, also before connect().
    virtual void cancel() = 0;

    /// The local address and port of the connected socket (getsockname),
    /// once connect() has succeeded.
    std::optional<boost::asio::ip::tcp::endpoint> localEndpoint() const { return localEndpoint_; }
    /// The code of the peer's closing handshake, once a receive saw it.
    std::optional<std::uint16_t> peerCloseCode() const { return peerCloseCode_; }

protected:
    WebSocketConnection() = default;

    std::optional<boost::asio::ip::tcp::endpoint> localEndpoint_;
    std::optional<std::uint16_t> peerCloseCode_;
};

}  // namespace vantely::net::http
