#pragma once

#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Transport/GatewayPeerIdentity.hpp"

namespace vantely {

/// One peer a listener admitted, handed to the gateway that challenges it:
/// its stream and who the listener found it to be.
struct IncomingGatewayPeer {
    GatewayByteStream stream;
    GatewayPeerIdentity identity;
};

}  // namespace vantely
