#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/Net/TLSParameters.hpp"

// The settings of one QUIC connection between two devices on the loopback
// address: the device's certificate and key, the one application protocol
// both ends must agree on, and the caller's check of the peer's chain in
// place of chain validation (the same check the TCP transports use).

namespace vantely::net {

struct QUICParameters {
    TLSCredentials credentials;
    std::string applicationProtocol;
    PeerChainCheck peerCheck;
};

/// The fixed transport values of every connection.
struct QUICLimits {
    /// Every datagram the engine sends or takes; path MTU discovery is off,
    /// since the session between the peers carries no more (RFC 9000 section
    /// 14 makes 1200 the floor every path must carry).
    static constexpr std::size_t datagramSize = 1200;
    static constexpr std::uint64_t connectionWindow = 4194304;
    static constexpr std::uint64_t streamWindow = 4194304;
    static constexpr std::uint64_t bidirectionalStreams = 1;
    static constexpr std::uint64_t idleTimeoutSeconds = 30;
    /// PINGs once the stream is ready, well inside the idle timeout.
    static constexpr std::uint64_t keepAliveSeconds = 10;
    /// Kernel buffers of the engine's socket.
    static constexpr int socketBuffer = 1048576;
};

}  // namespace vantely::net
