#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "PortMapping/MappingObservation.hpp"
#include "PortMapping/OwnershipDomain.hpp"
#include "VantelyLinkMappingProtocol/GapSummary.hpp"
#include "VantelyLinkMappingProtocol/Listener.hpp"
#include "VantelyLinkMappingProtocol/ListenerMapping.hpp"
#include "VantelyLinkMappingProtocol/NetworkCondition.hpp"

namespace vantely {

/// The engine's observations folded into what the service's state tells:
/// the last phase per listener, the router-side identities still uncertain
/// or awaiting removal, the network's condition and the newest gap reports.
/// A plain value; its owner decides which listeners it keeps phases for.
struct MappingStateReducer {
    /// Gap reports kept, the newest ones.
    static constexpr std::size_t gapLimit = 8;

    std::unordered_map<Listener, ListenerMapping::Phase> phases;
    std::unordered_set<OwnershipDomain> unresolved;
    /// Nothing before an observation told it, and again once the network was forgotten.
    std::optional<NetworkCondition> network;
    /// Oldest first.
    std::vector<GapSummary> gaps;

    /// Folds one observation in.
    void apply(const MappingObservation& observation);

    /// One mapping per listener, in the given order.
    std::vector<ListenerMapping> listenerMappings(const std::vector<Listener>& listeners) const;
    /// The stored phase, `requested` when none is stored; a `requested`
    /// listener whose transport, port and family an unresolved identity
    /// shares is `fenced` instead, as mapping it now could collide with
    /// what the router may still hold. A stored outcome is never fenced.
    ListenerMapping listenerMapping(const Listener& listener) const;
};

}  // namespace vantely
