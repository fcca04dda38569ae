#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Traversal/TraversalControlHeader.hpp"

// The packet bundle: several authenticated packets in one datagram, so that
// the QUIC datagrams waiting for the relay go out in one message. "VLT" 0x04,
// the kind byte 0x81, then 1 to 128 items, each a big-endian 16-bit length of
// 1 to 1200 and that many bytes; 65536 bytes in all at most, header included.
// The container is unauthenticated: every item is opened on its own.

namespace vantely {

namespace traversal_bundle {

inline constexpr std::uint8_t kind = 0x81;
inline constexpr std::size_t headerLength = traversal_control::headerLength;
inline constexpr std::size_t itemLengthField = 2;
inline constexpr std::size_t maximumItemLength = 1200;
inline constexpr std::size_t maximumItems = 128;
inline constexpr std::size_t maximumLength = 65536;

}  // namespace traversal_bundle

/// The size of a bundle being filled, header included: whoever fills one
/// asks it before taking each packet, so no bundle outgrows what a reader
/// accepts.
class TraversalBundleSize {
public:
    /// Counts a packet of `packetLength` bytes and returns true when the
    /// bundle still holds at most 128 packets and 65536 bytes with it, and
    /// the packet has 1 to 1200 bytes; otherwise counts nothing and returns false.
    bool add(std::size_t packetLength);

    std::size_t bytes() const { return bytes_; }
    std::size_t packets() const { return packets_; }

private:
    std::size_t bytes_ = traversal_bundle::headerLength;
    std::size_t packets_ = 0;
};

/// One bundle of `packets`, in order. Throws std::invalid_argument for an
/// empty list or one that TraversalBundleSize does not admit whole.
Bytes encodePacketBundle(std::span<const Bytes> packets);

/// The items of a bundle, each still to be opened. Throws
/// PairingError::invalidProof for anything but a bundle of 1 to 128 items of
/// 1 to 1200 bytes that ends exactly with its last item, 65536 bytes at most.
std::vector<Bytes> decodePacketBundle(ByteView datagram);

}  // namespace vantely
