#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Core/Hashing.hpp"
#include "PortMapping/OwnershipDomain.hpp"
#include "PortMapping/ProviderKind.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingCore/NetworkGeneration.hpp"
#include "PortMappingCore/UpstreamTranslation.hpp"

namespace vantely {

/// One installed mapping as its provider reports it. Every field takes part in
/// equality: the same mapping observed at two instants gives two leases.
struct MappingLease {
    /// The provider that holds the mapping.
    ProviderKind provider;
    /// The network generation the mapping was made in.
    NetworkGeneration generation;
    /// The mapping on the router's side.
    OwnershipDomain domain;
    /// None when the provider reported none.
    std::optional<InternetAddress> externalAddress;
    std::uint16_t externalPort = 0;
    /// Seconds; none when the provider reported none.
    std::optional<std::uint32_t> grantedLifetime;
    /// When the lease was observed (wall clock).
    std::chrono::system_clock::time_point observedAt;
    /// The translation beyond the router that the external address reveals.
    std::optional<UpstreamTranslation> upstream;

    friend bool operator==(const MappingLease&, const MappingLease&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::MappingLease> {
    std::size_t operator()(const vantely::MappingLease& lease) const noexcept {
        return vantely::hashValues(lease.provider, lease.generation, lease.domain, lease.externalAddress,
                                   lease.externalPort, lease.grantedLifetime,
                                   lease.observedAt.time_since_epoch().count(), lease.upstream);
    }
};
