#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"

// The frames of a stream carrier: a 4-byte big-endian length L, then one
// authenticated packet of L bytes, 22 <= L <= 65536.

namespace vantely::TraversalCarrierFrame {

inline constexpr std::size_t headerLength = 4;
inline constexpr std::size_t minimumPacketLength = TraversalAuthentication::overhead;
inline constexpr std::size_t maximumPacketLength = GatewayByteStream::maximumChunkLength;

/// The packet behind its length.
Bytes framed(ByteView packet);

/// The packet length a frame header announces; PairingError::invalidProof
/// outside 22 ... 65536. `header` must hold 4 bytes.
std::size_t packetLength(ByteView header);

/// Reads one frame and returns its packet. PairingError::invalidProof for a
/// length out of range; the stream's failures pass on (the end of the stream
/// is GatewayError::closed).
runtime::asio::awaitable<Bytes> read(const GatewayByteStream& stream);

}  // namespace vantely::TraversalCarrierFrame
