#pragma once

#include <cstdint>
#include <optional>

#include "VantelyLinkMappingProtocol/MappingStateSnapshot.hpp"

namespace vantely {

/// What listener routing follows of the mapping service: its newest state
/// together with a count that moves on every change routing must see, losing
/// the service included. No snapshot means no current state is known: none
/// has arrived yet, the service was lost, or the client was closed.
struct MappingRouteObservation {
    std::uint64_t sequence = 0;
    std::optional<MappingStateSnapshot> snapshot;

    friend bool operator==(const MappingRouteObservation&, const MappingRouteObservation&) = default;
};

}  // namespace vantely
