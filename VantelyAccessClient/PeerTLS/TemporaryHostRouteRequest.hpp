#pragma once

#include <functional>
#include <string>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryGatewayPeerIdentity.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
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
};

}  // namespace vantely
