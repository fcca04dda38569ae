/*
 * Assembles the environment that live listeners share and converts a port policy into a listener's
 * port range. live() stores only the catalog's address and leaves loopbackOnly and the relay
 * options at their defaults.
 */
#include "VantelyLinkPlatform/Connectivity/ListenerFactoryEnvironment.hpp"

#include "VantelyLinkPlatform/Connectivity/ListenerServiceTransport.hpp"
#include "VantelyLinkPlatform/Connectivity/StoredTransportTestPolicy.hpp"

namespace vantely {

ListenerFactoryEnvironment ListenerFactoryEnvironment::live(ListenerRouteCatalog& catalog) {
    ListenerFactoryEnvironment environment;
    environment.catalog = &catalog;
    // The transport is built each time a listener asks for it, not when the environment is made.
    environment.transport = [] { return listenerServiceTransport(); };
    environment.testPolicy = liveTransportTestPolicy();
    return environment;
}

PeerTLSListener::PortRange ListenerFactoryEnvironment::portRange(ListenerPortPolicy policy) {
    auto ports = policy.ports();
    return {ports.lowest, ports.highest};
}

}  // namespace vantely
