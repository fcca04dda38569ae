/*
 * Builds the DNS-SD endpoint for a UUID, in lower-case text so that it matches the advertised
 * instance name.
 */
#include "VantelyAccessClient/PeerTLS/PeerLANService.hpp"

namespace vantely {

net::ServiceEndpoint PeerLANService::endpoint(const UUID& id, bool guest) {
    return net::ServiceEndpoint{id.lowercaseText(), std::string(guest ? guestServiceType : pairedServiceType),
                                std::string(domain)};
}

}  // namespace vantely
