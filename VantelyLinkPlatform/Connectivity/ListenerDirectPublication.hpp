#pragma once

#include <cstdint>
#include <vector>

#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerDirectCandidate.hpp"

namespace vantely {

/// What a listener's relay standby publishes of its router-installed
/// endpoints, in the candidates' order: each TCP endpoint at a public address
/// as an explicit direct route, and the port of each TCP endpoint over IPv4
/// as a mapped port (the service pairs those with the source address it
/// sees). The relay standby drops small ports and duplicates itself.
struct ListenerDirectPublication {
    std::vector<DirectRouteCandidate> explicitCandidates;
    std::vector<std::uint16_t> mappedTCPPorts;

    static ListenerDirectPublication of(const std::vector<ListenerDirectCandidate>& candidates);

    friend bool operator==(const ListenerDirectPublication&, const ListenerDirectPublication&) = default;
};

}  // namespace vantely
