#pragma once

#include <cstdint>

#include "Platform/Core/Bytes.hpp"

// The three kinds of message a traversal session reads from its relay,
// told apart by their first bytes: a packet bundle ("VLT" 0x04 0x81) of QUIC
// datagrams, a byte-stream segment or acknowledgement (byte 5 is 5 or 6; the
// relay carries them bare, without a length in front), and any other
// authenticated packet, a control message to open and dispatch by type.

namespace vantely {

enum class TraversalRelayMessageKind { packetBundle, streamPacket, control };

TraversalRelayMessageKind classifyRelayMessage(ByteView message);

/// The unsigned big-endian integer of up to 8 bytes (most significant first).
std::uint64_t bigEndianInteger(ByteView bytes);

}  // namespace vantely
