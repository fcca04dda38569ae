/*
 * Expands a bound port into one TCP demand per address family: port 50000 yields two demands for
 * 50000, told apart by identifier and family.
 */
#include "VantelyLinkPlatform/Connectivity/ListenerDemandIdentifiers.hpp"

namespace vantely {

std::vector<MappingDemandSpec> ListenerDemandIdentifiers::demands(std::optional<std::uint16_t> port) const {
    if (!port) return {};
    return {{ipv4, MappingTransport::tcp, *port, MappingFamily::ipv4},
            {ipv6, MappingTransport::tcp, *port, MappingFamily::ipv6}};
}

}  // namespace vantely
