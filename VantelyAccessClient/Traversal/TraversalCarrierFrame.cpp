/*
 * Puts a packet behind its length for the stream, and sets up the splitter that takes such frames
 * apart again.
 */
#include "VantelyAccessClient/Traversal/TraversalCarrierFrame.hpp"

#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely::TraversalCarrierFrame {

Bytes framed(ByteView packet) {
    Bytes frame;
    frame.reserve(headerLength + packet.size());
    auto length = static_cast<std::uint32_t>(packet.size());
    // Most significant byte first: a packet of 300 bytes starts with 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(length >> shift));
    frame.insert(frame.end(), packet.begin(), packet.end());
    return frame;
}

TraversalFrameSplitter splitter() {
    return TraversalFrameSplitter(minimumPacketLength, maximumPacketLength, PairingError::invalidProof);
}

}  // namespace vantely::TraversalCarrierFrame
