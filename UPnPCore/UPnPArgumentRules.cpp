/*
 * Turns typed action inputs into SOAP argument text, or throws a UPnPArgumentFailure that carries
 * the argument's name. Each address rule checks the family first, then the address class, and
 * formats the address only once both pass. Nothing is kept between calls, so the order in which a
 * caller applies the rules alone decides which of several bad inputs is reported.
 */
#include "UPnPCore/UPnPArgumentRules.hpp"

#include "PortMappingCore/IPv4SpecialRange.hpp"
#include "PortMappingCore/IPv6AddressClass.hpp"

namespace vantely::UPnPArgumentRules {
namespace {

using Kind = UPnPArgumentError::Kind;

void requireFamily(std::string_view name, const InternetAddress& address, AddressFamily family) {
    if (address.family() == family) return;
    raiseError(UPnPArgumentError{Kind::wrongAddressFamily, std::string(name), {}, family});
}

}  // namespace

// Never returns, so the rules call it as a plain statement and carry on without an else branch.
void refuse(UPnPArgumentError::Kind kind, std::string_view name) {
    raiseError(UPnPArgumentError{kind, std::string(name), {}, {}});
}

std::string decimal(std::uint64_t value) { return std::to_string(value); }

std::string decimalWithin(std::string_view name, std::uint64_t value, std::uint64_t lowest, std::uint64_t highest) {
    // Both bounds are inclusive: with 1 to 65535, 65535 passes and 0 is refused.
    if (value < lowest || value > highest) refuse(Kind::outOfRange, name);
    return decimal(value);
}

std::string ipv4Host(std::string_view name, const InternetAddress& address) {
    // Must come before the next line, which dereferences the address's IPv4 form.
    requireFamily(name, address, AddressFamily::ipv4);
    auto range = ipv4SpecialRange(*address.ipv4());
    if (range == IPv4SpecialRange::thisNetwork || range == IPv4SpecialRange::loopback ||
        range == IPv4SpecialRange::multicast || range == IPv4SpecialRange::reserved)
        refuse(Kind::invalidAddress, name);
    return address.description();
}

std::string optionalIPv4Host(std::string_view name, const std::optional<InternetAddress>& address) {
    return address ? ipv4Host(name, *address) : std::string();
}

std::string ipv6RemoteHost(std::string_view name, const InternetAddress& address) {
    requireFamily(name, address, AddressFamily::ipv6);
    auto kind = ipv6AddressClass(address);
    if (kind == IPv6AddressClass::unspecified || kind == IPv6AddressClass::loopback ||
        kind == IPv6AddressClass::ipv4Mapped || kind == IPv6AddressClass::multicast)
        refuse(Kind::invalidAddress, name);
    return address.description();
}

std::string ipv6GlobalHost(std::string_view name, const InternetAddress& address) {
    requireFamily(name, address, AddressFamily::ipv6);
    if (ipv6AddressClass(address) != IPv6AddressClass::global) refuse(Kind::invalidAddress, name);
    return address.description();
}

}  // namespace vantely::UPnPArgumentRules
