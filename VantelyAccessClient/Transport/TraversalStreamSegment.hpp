#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/Enumeration.hpp"

// The two kinds of byte-stream packet: a data segment (type 5) and a bare
// acknowledgement (type 6). Each payload is the sender's stream offset and its
// consumed offset, 8 bytes big-endian each, then the data.

namespace vantely {

/// The carriers the stream may send over; the raw value indexes its senders.
VANTELY_ENUM(TraversalCarrier, relay, udp, tcp)

/// The carrier of a raw value; nothing for 3 or more.
std::optional<TraversalCarrier> traversalCarrier(std::uint8_t raw);

/// A run of stream bytes at a stream offset.
struct TraversalStreamSegment {
    std::uint64_t offset = 0;
    Bytes bytes;

    std::uint64_t end() const { return offset + bytes.size(); }
    friend bool operator==(const TraversalStreamSegment&, const TraversalStreamSegment&) = default;
};

namespace traversal_segment {

inline constexpr std::uint8_t dataType = 5;
inline constexpr std::uint8_t acknowledgementType = 6;
inline constexpr std::size_t headerLength = 16;
/// The most data bytes one segment (and one delivered chunk) carries.
inline constexpr std::size_t maximumData = 64000;
/// The longest byte-stream packet accepted, sealing included.
inline constexpr std::size_t maximumPacketLength = 65536;

}  // namespace traversal_segment

/// A decoded segment; its data still points into the received packet.
struct DecodedStreamSegment {
    std::uint8_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t acknowledgement = 0;
    ByteView data;
};

/// Decodes an opened packet's type and payload; fails with
/// PairingError::invalidProof for another type, a payload under 16 bytes, a
/// data segment without data or with more than 64000 bytes, or an
/// acknowledgement with data.
DecodedStreamSegment decodeStreamSegment(std::uint8_t type, ByteView payload);

/// A segment's payload: offset, acknowledgement, then `data`.
Bytes encodeStreamSegment(std::uint64_t offset, std::uint64_t acknowledgement, ByteView data);
/// Appends a payload's first 16 bytes (offset, acknowledgement) to `out`; the data follows.
void appendStreamSegmentHeader(Bytes& out, std::uint64_t offset, std::uint64_t acknowledgement);

}  // namespace vantely
