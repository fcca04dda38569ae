#pragma once

#include <optional>

#include "PortMapping/MappingIntent.hpp"
#include "PortMapping/OwnershipDomain.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingCore/NetworkGeneration.hpp"
#include "PortMappingCore/Router.hpp"
#include "PortMappingEngine/NetworkFingerprint.hpp"
#include "PortMappingNetwork/NWInterface.hpp"

namespace vantely {

/// What a provider is told about the network of one address family of a
/// generation plan.
struct ProviderContext {
    /// The plan's generation; adapters stamp it on records and leases.
    NetworkGeneration generation;
    /// Adapters stamp it on journal records.
    NetworkFingerprint fingerprint;
    /// The default router, its interface and this host's address on it.
    Router router;
    /// The host's address that mappings point to.
    InternetAddress clientAddress;
    /// The system's handle of the router's interface, when it could be
    /// resolved; the PCP adapter pins its socket to it.
    std::optional<NWInterface> systemInterface;

    /// Whether both describe one network, so that a re-plan may keep what was
    /// made under this one: every field but the generation, the system
    /// interfaces compared by index (both absent counts as equal).
    bool sameNetwork(const ProviderContext& other) const;

    /// The router-side identity of a mapping of `key` on this network; the
    /// coordinator and the adapters derive it alike.
    OwnershipDomain domainOf(const MappingKey& key) const;
};

}  // namespace vantely
