#pragma once

#include <optional>
#include <string>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"

namespace vantely {

/// A guest's dial to the host that invited it.
struct TemporaryGuestRouteRequest {
    SignedPairing<TemporaryInvitation> invitation;
    /// This device.
    PairingDevice guest;
    PairingSigner signer;
    /// The channel binding's context for this invitation, host and guest.
    Bytes exporterContext;
    /// Without one the dial fails with PeerTLSError::identityUnavailable.
    std::optional<PeerTLSIdentity> tlsIdentity;
    std::string applicationProtocol;
    std::string exporterLabel;

    /// The request of `guest` on the guest protocol and label, with the
    /// context of the invitation, its host and `guest`; the context's failure
    /// passes on.
    static TemporaryGuestRouteRequest make(SignedPairing<TemporaryInvitation> invitation, PairingDevice guest,
                                           PairingSigner signer, std::optional<PeerTLSIdentity> tlsIdentity);
};

}  // namespace vantely
