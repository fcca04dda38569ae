#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Relay/LoopbackTCPChannel.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"

// One end of a relayed session as a loopback TCP connection: on the host a
// client of the host's own listener port, on the controller the connection
// a one-shot relay listener accepted. Its user starts it and splices its
// stream with the relay's. Copies share one channel.

namespace vantely {

class RelayLoopbackConnection {
public:
    /// A connection to 127.0.0.1 at `port`, not started. Ports 0, 3283 and
    /// 5900 (the machine's own remote-management and screen services) are
    /// refused with PairingError::unauthorized before any socket is opened;
    /// PeerTLSError::unavailable when the socket cannot be had.
    explicit RelayLoopbackConnection(std::uint16_t port, LoopbackChannelOptions options = {});
    /// Wraps a socket that is already connected (taken over, closed on failure).
    static RelayLoopbackConnection accepted(int fd, LoopbackChannelOptions options = {});

    /// Connects (for an accepted socket: only marks it ready).
    runtime::asio::awaitable<void> start() const;
    void close() const;
    /// The socket's own port, while it is connected and open.
    std::optional<std::uint16_t> localPort() const;

    /// The connection as a relay byte stream: receive reads, send writes,
    /// close closes the channel, and finishing writes does nothing.
    OpaqueRelayStream stream() const;

private:
    explicit RelayLoopbackConnection(std::shared_ptr<LoopbackTCPChannel> channel);

    std::shared_ptr<LoopbackTCPChannel> channel_;
};

}  // namespace vantely
