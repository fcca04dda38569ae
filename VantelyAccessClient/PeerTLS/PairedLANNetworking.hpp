#pragma once

#include <functional>

#include "VantelyAccessClient/PeerTLS/PairedLANPeerRequest.hpp"
#include "VantelyAccessClient/PeerTLS/PreparedPairedLANConnection.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

/// How a paired controller reaches a host on the local network.
struct PairedLANNetworking {
    /// Whether this road may be tried at all.
    bool isQualified = false;
    /// Builds the dial of one request without any input or output.
    std::function<PreparedPairedLANConnection(const PairedLANPeerRequest&)> prepare;

    /// Not qualified; prepare fails with PairingError::unavailable.
    static PairedLANNetworking unavailable() {
        return {false, [](const PairedLANPeerRequest&) -> PreparedPairedLANConnection {
                    throw PairingFailure(PairingError::unavailable);
                }};
    }
};

}  // namespace vantely
