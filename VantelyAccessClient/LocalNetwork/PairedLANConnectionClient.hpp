#pragma once

#include <chrono>
#include <string>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/PeerTLS/PairedLANNetworking.hpp"
#include "VantelyAccessClient/Relay/PairingPersistence.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"

// A paired controller's dial to a Mac of its group on the local network,
// within 30 seconds of its first clock reading: the stored group must name
// the host and authorize this device; the networking opens the channel and
// introduces this device; the host must be the group's device for that host
// identity on a 32-byte channel binding; then this device proves itself to
// the host's gateway. A high-performance dial also waits for the host's
// 8-byte acknowledgement. A plain value: every dial works on copies.

namespace vantely {

struct PairedLANConnectionClient {
    static constexpr auto dialLimit = std::chrono::seconds(30);

    /// A high-performance connection and the host's local address ("" when none was recorded).
    struct HighPerformanceConnection {
        std::string localHost;
        GatewayByteStream stream;
    };

    PairingSigner signer;
    /// Its joined groups are read here; the whole record goes to the proof.
    PairingPersistence storage;
    PairedLANNetworking networking;
    HostAccessClock clock;

    /// The stream to the host's gateway once this device is admitted.
    /// PairingError::unavailable when the networking is not qualified;
    /// PairingError::unauthorized when no joined group `groupID` names a host
    /// `hostID` that admits this device, or the host reached is not that
    /// host; GatewayError::handshakeTimedOut for anything that fails at or
    /// after the deadline; cancellation as the runtime's. Other failures of
    /// the store, signer, networking and proof pass on. Every failure closes
    /// the stream it opened.
    runtime::asio::awaitable<GatewayByteStream> connect(UUID groupID, UUID hostID) const;
    /// The same in local high-performance mode; PairingError::unavailable
    /// also without a recorded local address or for another acknowledgement
    /// than "VNLHP001".
    runtime::asio::awaitable<HighPerformanceConnection> connectHighPerformance(UUID groupID, UUID hostID) const;
};

}  // namespace vantely
