#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"
#include "VantelyAccessClient/Traversal/TraversalFrameSplitter.hpp"

// The frames of a stream carrier: a 4-byte big-endian length L, then one
// authenticated packet of L bytes, 22 <= L <= 65536.

namespace vantely::TraversalCarrierFrame {

inline constexpr std::size_t headerLength = 4;
inline constexpr std::size_t minimumPacketLength = TraversalAuthentication::overhead;
inline constexpr std::size_t maximumPacketLength = GatewayByteStream::maximumChunkLength;

/// The packet behind its length.
Bytes framed(ByteView packet);

/// A reader of a carrier's frames as its chunks arrive; a length outside
/// 22 ... 65536 fails with PairingError::invalidProof.
TraversalFrameSplitter splitter();

}  // namespace vantely::TraversalCarrierFrame
