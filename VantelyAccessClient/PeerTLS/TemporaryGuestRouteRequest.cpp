/*
 * Assembles a guest's dial request, deriving its channel-binding context from the same invitation
 * and guest that it stores.
 */
#include "VantelyAccessClient/PeerTLS/TemporaryGuestRouteRequest.hpp"

#include <utility>

#include "VantelyAccessProtocol/TLSChannelBinding.hpp"

namespace vantely {

TemporaryGuestRouteRequest TemporaryGuestRouteRequest::make(SignedPairing<TemporaryInvitation> invitation,
                                                            PairingDevice guest, PairingSigner signer,
                                                            std::optional<PeerTLSIdentity> tlsIdentity) {
    // Computed before the return, whose braces move invitation and guest away; reading their ids
    // afterwards would see moved-from values.
    Bytes context = TemporaryTLSChannelBinding::context(invitation.payload.id, invitation.payload.host.id, guest.id);
    return {std::move(invitation),
            std::move(guest),
            std::move(signer),
            std::move(context),
            std::move(tlsIdentity),
            std::string(TemporaryTLSChannelBinding::applicationProtocol),
            std::string(TemporaryTLSChannelBinding::exporterLabel)};
}

}  // namespace vantely
