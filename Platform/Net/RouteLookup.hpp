#pragma once

#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Net/NetworkInterfaces.hpp"

namespace vantely::net {

/// The link the kernel would send a packet to `destination` (4 or 16 address
/// bytes) out of, from the calling thread's routing tables; nothing when the
/// destination is unreachable or the kernel cannot be asked. Local
/// destinations, the machine's own addresses included, leave by loopback.
std::optional<NetworkLink> outgoingLink(ByteView destination);

}  // namespace vantely::net
