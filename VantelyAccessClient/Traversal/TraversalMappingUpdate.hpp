#pragma once

#include <cstdint>
#include <vector>

#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"

namespace vantely {

/// What a router port mapping currently offers for one local port.
struct TraversalMappingUpdate {
    /// The external endpoints at which the local port is reachable.
    std::vector<TraversalEndpoint> endpoints;
    /// External TCP ports mapped to it.
    std::vector<std::uint16_t> mappedTCPPorts;

    friend bool operator==(const TraversalMappingUpdate&, const TraversalMappingUpdate&) = default;
};

}  // namespace vantely
