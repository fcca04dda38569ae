#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Core/Enumeration.hpp"

// The IANA special-purpose IPv4 blocks (RFC 6890 and its registry) that tell a
// router's reported external address apart from a public one.

namespace vantely {

VANTELY_ENUM(IPv4SpecialRange, thisNetwork, privateUse, sharedAddressSpace, loopback, linkLocal, serviceContinuity,
             protocolAssignments, documentation, as112, amt, relayAnycast, benchmarking, multicast, reserved)

/// The block holding an IPv4 value (a.b.c.d, a in the top byte); nothing for a
/// public address. Of nested blocks the narrower wins: 192.0.0.0/29 is
/// serviceContinuity, the rest of 192.0.0.0/24 protocolAssignments.
std::optional<IPv4SpecialRange> ipv4SpecialRange(std::uint32_t ipv4);

}  // namespace vantely
