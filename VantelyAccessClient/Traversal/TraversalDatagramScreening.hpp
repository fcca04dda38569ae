#pragma once

#include <cstddef>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"

// The cheap look at a datagram that arrived on a session's UDP socket,
// before any packet authentication: what cannot be the peer's packet is
// refused here, so a flood of junk costs no HMAC work.

namespace vantely {

enum class TraversalDatagramScreening {
    /// Starts like a STUN Binding success response: for the binding handling.
    bindingResponse,
    /// Longer than any packet the peer sends on a direct path.
    oversized,
    sourcePortZero,
    /// Not a numeric address, or one no candidate may have.
    unusableSource,
    /// Worth authenticating.
    peerPacket,
};

/// What `bytes` from `source` may be, in this order: a STUN response (at
/// least 20 bytes, starting 0x01 0x01; a traversal packet never does), then
/// refused for a length above `largestPacket`, a source port of 0, or a
/// source address that is no numeric literal passing the candidate address
/// rule under `allowLoopback`.
TraversalDatagramScreening screenTraversalDatagram(ByteView bytes, const TraversalEndpoint& source,
                                                   std::size_t largestPacket, bool allowLoopback);

}  // namespace vantely
