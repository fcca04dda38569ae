/*
 * Sorts relay messages by their leading bytes, without opening them, and reads big-endian
 * integers.
 */
#include "VantelyAccessClient/Traversal/TraversalRelayMessage.hpp"

#include "VantelyAccessClient/Transport/TraversalStreamSegment.hpp"
#include "VantelyAccessClient/Traversal/TraversalControlHeader.hpp"
#include "VantelyAccessClient/Traversal/TraversalPacketBundle.hpp"

namespace vantely {

namespace {

/// Where an authenticated packet carries its type.
constexpr std::size_t typeOffset = 5;

}  // namespace

TraversalRelayMessageKind classifyRelayMessage(ByteView message) {
    if (traversal_control::hasHeader(message, traversal_bundle::kind)) return TraversalRelayMessageKind::packetBundle;
    // A message of 5 bytes or fewer has no type byte and counts as control.
    if (message.size() > typeOffset) {
        std::uint8_t type = message[typeOffset];
        if (type == traversal_segment::dataType || type == traversal_segment::acknowledgementType)
            return TraversalRelayMessageKind::streamPacket;
    }
    return TraversalRelayMessageKind::control;
}

// Bytes 0x01 0x02 give 1, then (1 << 8) | 2 = 258. Empty input gives 0.
std::uint64_t bigEndianInteger(ByteView bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
}

}  // namespace vantely
