/*
 * Renders a router as one line of text for description and streaming.
 */
#include "PortMappingCore/Router.hpp"

#include <ostream>

#include "PortMappingCore/IPv6AddressClass.hpp"

namespace vantely {

std::string Router::description() const {
    auto text = address.description();
    // Link-local addresses are unique only within one link, so the address alone would be
    // ambiguous.
    if (ipv6AddressClass(address) == IPv6AddressClass::linkLocal) text += '%' + interface.name;
    return text + " via " + interface.name + " from " + localAddress.description();
}

std::ostream& operator<<(std::ostream& out, const Router& router) { return out << router.description(); }

}  // namespace vantely
