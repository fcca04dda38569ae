#pragma once

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"

namespace vantely {

/// The proven parties of a temporary guest connection, the same on both ends.
struct TemporaryGatewayPeerIdentity {
    UUID invitationID;
    /// The sharing Mac.
    UUID hostID;
    /// The far end: the guest on the host, the host on the guest.
    PairingDevice device;
    /// 32 bytes of keying material exported from the channel, as exported.
    Bytes channelBinding;

    friend bool operator==(const TemporaryGatewayPeerIdentity&, const TemporaryGatewayPeerIdentity&) = default;
};

}  // namespace vantely
