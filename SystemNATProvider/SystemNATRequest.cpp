/*
 * Builds a request for a port mapping and refuses values that can't make one, so later code need
 * not check them again.
 */
#include "SystemNATProvider/SystemNATRequest.hpp"

#include "SystemNATProvider/SystemNATFailure.hpp"

namespace vantely {

SystemNATRequest::SystemNATRequest(TransportProtocol transport, std::uint16_t internalPort,
                                   std::uint16_t suggestedExternalPort, std::uint32_t lifetime,
                                   std::uint32_t interfaceIndex)
    : transport_(transport),
      internalPort_(internalPort),
      suggestedExternalPort_(suggestedExternalPort),
      lifetime_(lifetime),
      interfaceIndex_(interfaceIndex) {
    // Internal port 8080 with lifetime 0 throws; a suggested external port of 0 passes.
    if (internalPort == 0 || lifetime == 0) throw SystemNATError(SystemNATFailure{SystemNATFailure::InvalidRequest{}});
}

}  // namespace vantely
