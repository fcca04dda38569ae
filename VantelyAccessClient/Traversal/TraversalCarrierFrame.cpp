#include "VantelyAccessClient/Traversal/TraversalCarrierFrame.hpp"

#include <stdexcept>

#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely::TraversalCarrierFrame {

Bytes framed(ByteView packet) {
    Bytes frame;
    frame.reserve(headerLength + packet.size());
    auto length = static_cast<std::uint32_t>(packet.size());
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(length >> shift));
    frame.insert(frame.end(), packet.begin(), packet.end());
    return frame;
}

std::size_t packetLength(ByteView header) {
    if (header.size() != headerLength) throw std::invalid_argument("a carrier frame header has 4 bytes");
    std::uint32_t length = 0;
    for (std::uint8_t byte : header) length = (length << 8) | byte;
    require(length >= minimumPacketLength && length <= maximumPacketLength, PairingError::invalidProof);
    return length;
}

runtime::asio::awaitable<Bytes> read(const GatewayByteStream& stream) {
    auto readingHeader = stream.receiveExactly(headerLength);
    Bytes header = co_await std::move(readingHeader);
    auto readingPacket = stream.receiveExactly(packetLength(header));
    Bytes packet = co_await std::move(readingPacket);
    co_return packet;
}

}  // namespace vantely::TraversalCarrierFrame
