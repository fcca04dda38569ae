/*
 * Builds the rendezvous transport for host listeners from one reading of the settings source, so
 * that the base, the mapping choice and the local-HTTP permission agree with each other.
 */
#include "VantelyLinkPlatform/Connectivity/ListenerServiceTransport.hpp"

#include <utility>

#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessClient/Traversal/TraversalMappingProvider.hpp"
#include "VantelyLinkPlatform/Connectivity/StoredTransportTestPolicy.hpp"

namespace vantely {

ListenerServiceSources ListenerServiceSources::process() {
    return {settings::processServiceSettings, liveTransportTestPolicy()};
}

RendezvousTransport listenerServiceTransport(const ListenerServiceSources& sources) {
    const auto chosen = sources.settings();
    const auto base = chosen.serviceBaseURL();
    RendezvousTransportOptions options;
    // With a base such as "http", options.mapping keeps its default and no UDP mapping provider is
    // handed over.
    if (base.scheme() == "https") options.mapping = TraversalMappingProvider::udp();
    auto transport = RendezvousTransport::fromBaseURL(base, chosen.allowsLocalHTTP(), std::move(options));
    transport.testPolicy = sources.testPolicy();
    return transport;
}

}  // namespace vantely
