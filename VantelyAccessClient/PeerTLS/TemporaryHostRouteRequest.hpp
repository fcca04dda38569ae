#pragma once

#include <functional>
#include <string>
#include <utility>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Records/TemporaryGatewayPeerIdentity.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"

namespace vantely {

/// What a host needs to admit the guests of one invitation.
struct TemporaryHostRouteRequest {
    using Accept = std::function<runtime::asio::awaitable<void>(GatewayByteStream, TemporaryGatewayPeerIdentity)>;

    SignedPairing<TemporaryInvitation> invitation;
    PairingSigner signer;
    /// Runs one proven guest's session; its failure closes that connection.
    Accept accept;
    std::string applicationProtocol;
    std::string exporterLabel;

    /// The request of a temporary share, on the guest protocol and label.
    static TemporaryHostRouteRequest make(SignedPairing<TemporaryInvitation> invitation, PairingSigner signer,
                                          Accept accept) {
        return {std::move(invitation), std::move(signer), std::move(accept),
                std::string(TemporaryTLSChannelBinding::applicationProtocol),
                std::string(TemporaryTLSChannelBinding::exporterLabel)};
    }
};

}  // namespace vantely
