#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Core/Bytes.hpp"

// The frames on a joined relay socket, each one binary WebSocket message whose
// first byte is its type:
//
//   data, device to relay     0x00 | payload (1 to 65536 bytes)
//   data, relay to device     0x00 | payload | 32-byte tag the relay appended
//   acknowledgement           0x01 | 32-byte tag of the acknowledged chunk (33 bytes)
//
// A device acknowledges a delivered chunk by sending its tag back; the relay
// checks it and passes the acknowledgement on unchanged. Each direction has at
// most 16 chunks delivered or held and not yet acknowledged, the window that
// the relay's ready message states.

namespace vantely::relay_frame {

inline constexpr std::uint8_t dataType = 0x00;
inline constexpr std::uint8_t acknowledgementType = 0x01;
inline constexpr std::size_t tagBytes = 32;
inline constexpr std::size_t maximumPayloadBytes = 65536;
/// The longest frame a device sends: data with a full payload.
inline constexpr std::size_t maximumSentFrameBytes = 1 + maximumPayloadBytes;
/// The longest frame the relay delivers: data with a full payload and its tag.
inline constexpr std::size_t maximumDeliveredFrameBytes = maximumSentFrameBytes + tagBytes;
inline constexpr std::size_t acknowledgementBytes = 1 + tagBytes;
/// The window of each direction, in chunks.
inline constexpr std::size_t windowChunks = 16;

/// The acknowledgement of the delivered chunk that carried `tag`.
Bytes acknowledgementFrame(ByteView tag);

}  // namespace vantely::relay_frame
