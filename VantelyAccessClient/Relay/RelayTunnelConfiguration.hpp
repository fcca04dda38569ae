#pragma once

#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"
#include "VantelyAccessClient/Traversal/TraversalConfiguration.hpp"
#include "VantelyAccessClient/Traversal/TraversalRelayReplacement.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

// What a relayed tunnel may do, decided before it starts: the user's switch
// against direct UDP must hold for every datagram the session would send,
// and surviving the relay's loss needs the relay's carrier epochs, which
// only carrier version 1 gives.

namespace vantely {

using RelayReconnect = std::function<runtime::asio::awaitable<TraversalRelayReplacement>()>;

/// `base` for a tunnel over `allocation`'s relay session under `policy`.
/// Without direct UDP: no STUN host, mapping or STUN resolver, and no
/// datagram permitted. Recovery exactly with carrier version 1, and then
/// `reattach` reconnects the relay; otherwise `base`'s reconnect stays.
TraversalConfiguration relayTunnelConfiguration(TraversalConfiguration base, const TransportTestPolicy& policy,
                                                const RelayAllocation& allocation, RelayReconnect reattach);

}  // namespace vantely
