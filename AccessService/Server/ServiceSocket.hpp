#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessProtocol/WebSocketCloseCodes.hpp"

// One accepted WebSocket as the service's socket handlers see it: whole
// messages in, whole messages out, a close with a code. The server gives every
// handler one of these; tests drive handlers through an in-memory pair.

namespace vantely::service {

namespace asio = runtime::asio;

struct SocketMessage {
    bool binary = false;
    Bytes data;
};

/// The socket ended: the peer's close code, noStatus when its close frame
/// named none, abnormal when the connection dropped without one, or the code
/// this side closed with.
struct SocketClosed {
    std::uint16_t code = websocket_close::abnormal;
};

using SocketEvent = std::variant<SocketMessage, SocketClosed>;

class ServiceSocket {
public:
    virtual ~ServiceSocket() = default;

    /// The next whole message of at most `maximumBytes`. A larger message
    /// closes the socket with policyViolation and answers
    /// `SocketClosed{policyViolation}`. Cancelling the waiting task closes the
    /// socket with goingAway and throws the cancellation, since a waiting read
    /// can only end safely by closing.
    virtual asio::awaitable<SocketEvent> receive(std::size_t maximumBytes) = 0;

    /// Sends one message; sends from several tasks go out whole, one after
    /// another, in the order they were called. Throws `std::system_error` once the
    /// socket is closed.
    virtual asio::awaitable<void> send(SocketMessage message) = 0;

    /// Queues one message behind those sent or queued before it, without
    /// waiting for it; from any thread. Dropped once the socket is closed.
    /// The socket may start writing it before this returns (so a frame
    /// relayed from another socket leaves on the thread that read it): never
    /// call it under a lock that the socket's own work might take.
    virtual void queue(SocketMessage message) = 0;

    /// Sends a close frame with `code` (after the sends already queued) and
    /// ends the connection; a pending receive answers `SocketClosed{code}`.
    /// Idempotent and safe from any thread; the first code wins.
    virtual void close(std::uint16_t code) = 0;

    /// The peer's numeric address as the service saw it (the source of the TCP connection).
    virtual const std::string& remoteAddress() const = 0;
};

}  // namespace vantely::service
