#pragma once

#include <exception>
#include <memory>
#include <optional>

#include "Platform/Net/HTTP/WebSocketConnection.hpp"
#include "Platform/Runtime/CancellationToken.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Relay/RelayAcknowledgedChannel.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocket.hpp"

// The state a relay socket shares between its join, its readers and
// writers, its deadlines and the threads that close it. Only for
// RelayWebSocket*.cpp. The two locks are never held together, and nothing
// is called under either.

namespace vantely {

struct RelayWebSocket::Shared {
    struct State {
        bool closed = false;
        bool started = false;
        std::optional<std::uint64_t> carrierEpoch;
        /// Closes the socket once the session has lived its longest; ends with the socket.
        runtime::Task<> sessionLimit;
    };

    Shared(std::shared_ptr<net::http::WebSocketConnection> socket, std::optional<RelayChannelPacing> pacing,
           RelayWebSocketOptions options);

    /// Steps of a begun join from connecting to the started channel;
    /// closes nothing itself.
    runtime::asio::awaitable<void> exchange(const RelayAllocation& allocation, const PairingSigner& signer,
                                            bool reattaching);
    /// One join message: binary, non-empty, at most 4096 bytes, and only
    /// while the socket is open; else PairingError::invalidProof.
    runtime::asio::awaitable<Bytes> readControlMessage();
    /// Marks the join as begun and starts the session's limit;
    /// PeerTLSError::closed when it was closed or begun before.
    void begin(const std::weak_ptr<RelayWebSocket>& owner);

    bool isClosed() const;
    /// Closes once: the session limit, the socket with `code`, the channel.
    void close(std::uint16_t code);
    std::shared_ptr<RelayAcknowledgedChannel> channel() const;
    /// The channel of a successful join; PeerTLSError::closed before one.
    std::shared_ptr<RelayAcknowledgedChannel> joinedChannel() const;
    /// `failure` told by the relay's close code: 4000 and 4003 are the
    /// relay's word on the session and on this device; any other leaves it.
    [[noreturn]] void rethrowByCloseCode(std::exception_ptr failure) const;

    const std::shared_ptr<net::http::WebSocketConnection> socket;
    const std::optional<RelayChannelPacing> pacing;
    const RelayWebSocketOptions options;
    runtime::LockedState<State> state;
    runtime::LockedState<std::shared_ptr<RelayAcknowledgedChannel>> flow;
};

}  // namespace vantely
