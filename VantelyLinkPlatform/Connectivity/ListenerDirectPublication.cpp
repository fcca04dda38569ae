/*
 * Sorts router-installed TCP endpoints into explicit routes and mapped ports, skipping other
 * transports. The two tests are independent, so one candidate may land in both lists, in one or in
 * neither.
 */
#include "VantelyLinkPlatform/Connectivity/ListenerDirectPublication.hpp"

namespace vantely {

ListenerDirectPublication ListenerDirectPublication::of(const std::vector<ListenerDirectCandidate>& candidates) {
    ListenerDirectPublication publication;
    for (const auto& candidate : candidates) {
        if (candidate.listener.transport != MappingTransport::tcp) continue;
        const MappingEndpoint& endpoint = candidate.endpoint;
        // An IPv4 endpoint without an address still yields its mapped port below; an IPv6 one
        // without an address yields nothing.
        if (endpoint.address) {
            DirectRouteCandidate route{*endpoint.address, endpoint.port};
            if (route.isPublic()) publication.explicitCandidates.push_back(std::move(route));
        }
        if (candidate.listener.family == MappingFamily::ipv4) publication.mappedTCPPorts.push_back(endpoint.port);
    }
    return publication;
}

}  // namespace vantely
