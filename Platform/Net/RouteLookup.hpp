#pragma once

#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Net/NetworkInterfaces.hpp"

namespace vantely::net {

/// The link the kernel would send a packet to `destination` (4 or 16 address
/// bytes) out of, from the calling thread's routing tables; nothing when the
/// destination is unreachable or the kernel cannot be asked. Local
/// destinations, the machine's own addresses included, leave by loopback.
/// A nonzero `interfaceIndex` is the destination's scope: a link-local
/// address means nothing without the link it is on.
std::optional<NetworkLink> outgoingLink(ByteView destination, unsigned interfaceIndex = 0);

/// Whether the calling thread's routing tables reach `destination` (4 or 16
/// address bytes): the kernel names a route for it. False when no route,
/// or only an unreachable, prohibiting or blackhole one, covers it, and when
/// the kernel cannot be asked.
bool hasRoute(ByteView destination);

}  // namespace vantely::net
