#pragma once

#include "Platform/Core/Enumeration.hpp"
#include "PortMappingCore/InternetAddress.hpp"

// The kind of an IPv6 address by the IANA special-purpose registry (RFC 6890):
// what a router's reported address reveals, and which configured address may
// serve as this host's stable one.

namespace vantely {

VANTELY_ENUM(IPv6AddressClass, unspecified, loopback, ipv4Mapped, translation, linkLocal, uniqueLocal, multicast,
             documentation, teredo, protocolAssignments, sixToFour, segmentRouting, global, other)

/// The first class whose block holds the address; every IPv4 address
/// (0.0.0.0 included) is ipv4Mapped, and only 2000::/3 outside the special
/// blocks is global.
IPv6AddressClass ipv6AddressClass(const InternetAddress& address);

}  // namespace vantely
