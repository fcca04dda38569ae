#pragma once

#include <functional>

#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerPortPolicy.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteCatalog.hpp"

namespace vantely {

/// What every host listener made for one catalog shares with the rest of
/// the process; tests replace parts of it.
struct ListenerFactoryEnvironment {
    /// Where the listeners' routes and connections are accounted; never
    /// destroyed before the process ends.
    ListenerRouteCatalog* catalog = nullptr;
    /// The service client of each listener's relay standby.
    std::function<RendezvousTransport()> transport;
    /// The user's direct-route switches, read on every use.
    std::function<TransportTestPolicy()> testPolicy;
    /// Binds 127.0.0.1 only and advertises nothing: listeners nobody else may reach.
    bool loopbackOnly = false;
    RelayHostScopeOptions relay;

    /// The listener service transport and the stored test policy over `catalog`.
    static ListenerFactoryEnvironment live(ListenerRouteCatalog& catalog);

    /// The listener ports of `policy`'s role.
    static PeerTLSListener::PortRange portRange(ListenerPortPolicy policy);
    /// Whether direct TCP peers are let in, asked afresh on every call.
    std::function<bool()> directTCPPermission() const {
        return [policy = testPolicy] { return policy().directTCP; };
    }
};

}  // namespace vantely
