/*
 * Compares two contexts field by field and builds ownership domains from the router address,
 * interface name and client address, all of which sameNetwork also compares, so contexts of one
 * network give equal domains for a key.
 */
#include "PortMappingEngine/ProviderContext.hpp"

namespace vantely {

bool ProviderContext::sameNetwork(const ProviderContext& other) const {
    const auto sameSystemInterface = [&] {
        if (systemInterface.has_value() != other.systemInterface.has_value()) return false;
        // Presence already matches here, so testing this side alone makes both dereferences valid.
        return !systemInterface || systemInterface->index == other.systemInterface->index;
    };
    return fingerprint == other.fingerprint && router.address == other.router.address &&
           router.interface.name == other.router.interface.name &&
           router.interface.index == other.router.interface.index &&
           router.interface.kind == other.router.interface.kind && router.localAddress == other.router.localAddress &&
           clientAddress == other.clientAddress && sameSystemInterface();
}

OwnershipDomain ProviderContext::domainOf(const MappingKey& key) const {
    return OwnershipDomain{router.address, router.interface.name, clientAddress, key.transport, key.internalPort};
}

}  // namespace vantely
