/*
 * Packs packets into one length-prefixed datagram and splits it again. Encoder and decoder both
 * run every item through TraversalBundleSize, so the limits on item length, item count and total
 * size are the same at both ends.
 */
#include "VantelyAccessClient/Traversal/TraversalPacketBundle.hpp"

#include <stdexcept>

#include "Platform/Core/ByteReader.hpp"
#include "VantelyAccessClient/Traversal/TraversalControlHeader.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

using namespace traversal_bundle;

bool TraversalBundleSize::add(std::size_t packetLength) {
    if (packetLength == 0 || packetLength > maximumItemLength || packets_ >= maximumItems) return false;
    // The length is at most 1200 here, so the sum cannot overflow. With full-size packets the byte
    // limit comes first: 54 take 5 + 54 × 1202 = 64913 bytes, and a 55th would make 66115.
    std::size_t grown = bytes_ + itemLengthField + packetLength;
    if (grown > maximumLength) return false;
    bytes_ = grown;
    ++packets_;
    return true;
}

Bytes encodePacketBundle(std::span<const Bytes> packets) {
    TraversalBundleSize size;
    for (const auto& packet : packets)
        if (!size.add(packet.size())) throw std::invalid_argument("the packets do not fit one bundle");
    // An empty list passes the loop above without a single add, so it needs its own refusal.
    if (packets.empty()) throw std::invalid_argument("a bundle holds at least one packet");
    Bytes bundle = traversal_control::header(kind);
    bundle.reserve(size.bytes());
    for (const auto& packet : packets) {
        // The narrowing loses nothing, since add admitted no packet above 1200 bytes.
        appendBigEndian(bundle, static_cast<std::uint16_t>(packet.size()));
        append(bundle, packet);
    }
    return bundle;
}

std::vector<Bytes> decodePacketBundle(ByteView datagram) {
    // A bare header is refused here, so the loop below runs at least once and the result is never
    // empty.
    require(datagram.size() <= maximumLength && datagram.size() > headerLength &&
                traversal_control::hasHeader(datagram, kind),
            PairingError::invalidProof);
    ByteReader reader(datagram.subspan(headerLength));
    TraversalBundleSize size;
    std::vector<Bytes> items;
    while (reader.remaining() > 0) {
        auto length = reader.readBigEndian<std::uint16_t>();
        // The length is judged before its bytes are taken; a zero, more than 1200 or a 129th item
        // rejects the whole datagram, including items already read.
        require(length && size.add(*length), PairingError::invalidProof);
        auto item = reader.take(*length);
        require(item.has_value(), PairingError::invalidProof);
        items.emplace_back(item->begin(), item->end());
    }
    return items;
}

}  // namespace vantely
