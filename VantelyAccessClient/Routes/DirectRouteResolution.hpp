#pragma once

#include <cstdint>
#include <vector>

#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"

namespace vantely {

/// A host's checked direct route offer: its presence lease, the sequence of
/// the heartbeat that advertised the candidates, and the candidates worth
/// dialling (at most 4, at most 2 per address), in dialling order.
struct DirectRouteResolution {
    HostPresence presence;
    std::uint64_t sequence = 0;
    std::vector<DirectRouteCandidate> candidates;
};

}  // namespace vantely
