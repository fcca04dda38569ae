/*
 * Narrows a traversal configuration for one relayed tunnel, from the direct-UDP policy and the
 * allocation's carrier version.
 */
#include "VantelyAccessClient/Relay/RelayTunnelConfiguration.hpp"

#include <utility>

namespace vantely {

TraversalConfiguration relayTunnelConfiguration(TraversalConfiguration base, const TransportTestPolicy& policy,
                                                const RelayAllocation& allocation, RelayReconnect reattach) {
    if (!policy.directUDP) {
        base.stunServers.clear();
        base.mapping.reset();
        base.resolveSTUN = nullptr;
        base.permitsDatagram = [](ByteView, const TraversalEndpoint&) { return false; };
    }
    // Overrides what `base` asked for: version 1 turns recovery on even where it was off, and any
    // other value turns it off.
    base.recoveryEnabled = allocation.carrierVersion == 1;
    if (base.recoveryEnabled) base.reconnectRelay = std::move(reattach);
    return base;
}

}  // namespace vantely
