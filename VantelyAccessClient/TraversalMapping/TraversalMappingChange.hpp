#pragma once

#include <optional>

#include "PortMapping/MappingIntent.hpp"
#include "PortMapping/MappingLease.hpp"
#include "PortMapping/MappingObservation.hpp"
#include "VantelyAccessClient/Traversal/TraversalMappingUpdate.hpp"

namespace vantely {

/// The lowest external TCP port a mapped listener may be offered at: the
/// dynamic range, which no registered service claims.
inline constexpr std::uint16_t lowestMappedTCPPort = 49152;

/// What one coordinator observation means for the leases of one mapping
/// key: the family's new update, or none when the family lost its mapping.
struct TraversalMappingChange {
    MappingKey key;
    std::optional<TraversalMappingUpdate> update;

    /// installed gives the family's update; requested, lost and unavailable
    /// take it away; every other observation says nothing about a lease.
    static std::optional<TraversalMappingChange> of(const MappingObservation& observation);

    friend bool operator==(const TraversalMappingChange&, const TraversalMappingChange&) = default;
};

/// What an installed mapping offers: its external endpoint when the provider
/// named a usable, non-loopback address and a port other than 0; its external
/// port as a mapped TCP port over IPv4 from 49152 up, address or not.
TraversalMappingUpdate traversalMappingUpdate(const MappingIntent& intent, const MappingLease& lease);

}  // namespace vantely
