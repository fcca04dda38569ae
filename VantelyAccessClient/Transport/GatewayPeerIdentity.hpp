#pragma once

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"

namespace vantely {

/// The authenticated paired peer behind a stream, built by the side that
/// accepted the connection and handed to the gateway with the stream.
struct GatewayPeerIdentity {
    /// The device group whose member the peer proved to be.
    UUID groupID;
    /// This host's device identifier in that group.
    UUID hostID;
    UUID deviceID;
    /// The peer's public signing key as recorded in the group.
    Bytes publicKey;
    /// 32 bytes: SHA-256 of the keying material exported from the TLS channel
    /// the peer came in on.
    Bytes channelBinding;
    /// The peer asked for a local high-performance session.
    bool localHighPerformance = false;

    friend bool operator==(const GatewayPeerIdentity&, const GatewayPeerIdentity&) = default;
};

}  // namespace vantely
