/*
 * Validates a wanted port mapping while it is constructed, and prints one. The checks run once the
 * fields are set, and a throw there leaves no object behind, so a constructed mapping has a
 * nonzero internal port and lifetime.
 */
#include "PCPCore/DesiredMapping.hpp"

#include <ostream>

namespace vantely {

DesiredMapping::DesiredMapping(MappingID id, TransportProtocol transport, std::uint16_t internalPort,
                               std::uint16_t suggestedExternalPort, std::uint32_t requestedLifetime, PCPNonce nonce,
                               bool requiresSuggestedPort)
    : id_(id),
      transport_(transport),
      internalPort_(internalPort),
      suggestedExternalPort_(suggestedExternalPort),
      requestedLifetime_(requestedLifetime),
      nonce_(nonce),
      requiresSuggestedPort_(requiresSuggestedPort) {
    if (internalPort == 0) throw DesiredMappingFailure(DesiredMappingError::zeroInternalPort);
    if (requestedLifetime == 0) throw DesiredMappingFailure(DesiredMappingError::zeroLifetime);
    // A suggested port of 0 passes when it is not required, since it then means no preference.
    if (requiresSuggestedPort && suggestedExternalPort == 0)
        throw DesiredMappingFailure(DesiredMappingError::requiredPortMissing);
}

// The middle of the text reads, for example, "8080 suggesting 9000 (required) for 3600 s". The
// nonce goes through its own operator, which decides what is shown of it.
std::ostream& operator<<(std::ostream& out, const DesiredMapping& mapping) {
    return out << mapping.id() << " " << mapping.transport() << " " << mapping.internalPort() << " suggesting "
               << mapping.suggestedExternalPort() << (mapping.requiresSuggestedPort() ? " (required)" : "") << " for "
               << mapping.requestedLifetime() << " s, " << mapping.nonce();
}

}  // namespace vantely
