/*
 * Translates stream segments to and from payload bytes, and raw numbers to carriers. Encoding goes
 * through appendStreamSegmentHeader, which writes the two numbers in the order decodeStreamSegment
 * reads them. Only decoding enforces the length rules; encoding writes whatever size it is given.
 */
#include "VantelyAccessClient/Transport/TraversalStreamSegment.hpp"

#include "Platform/Core/ByteReader.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

std::optional<TraversalCarrier> traversalCarrier(std::uint8_t raw) {
    if (raw >= caseCount<TraversalCarrier>()) return std::nullopt;
    return static_cast<TraversalCarrier>(raw);
}

DecodedStreamSegment decodeStreamSegment(std::uint8_t type, ByteView payload) {
    using namespace traversal_segment;
    require(type == dataType || type == acknowledgementType, PairingError::invalidProof);
    ByteReader reader(payload);
    auto offset = reader.readBigEndian<std::uint64_t>();
    auto acknowledgement = reader.readBigEndian<std::uint64_t>();
    // A 15-byte payload yields the first number but leaves 7 bytes for the second, so it fails
    // here.
    require(offset && acknowledgement, PairingError::invalidProof);
    ByteView data = reader.rest();
    if (type == dataType)
        require(!data.empty() && data.size() <= maximumData, PairingError::invalidProof);
    else
        require(data.empty(), PairingError::invalidProof);
    // The view is valid only as long as the bytes behind `payload`.
    return {type, *offset, *acknowledgement, data};
}

Bytes encodeStreamSegment(std::uint64_t offset, std::uint64_t acknowledgement, ByteView data) {
    Bytes payload;
    payload.reserve(traversal_segment::headerLength + data.size());
    appendStreamSegmentHeader(payload, offset, acknowledgement);
    append(payload, data);
    return payload;
}

void appendStreamSegmentHeader(Bytes& out, std::uint64_t offset, std::uint64_t acknowledgement) {
    appendBigEndian(out, offset);
    appendBigEndian(out, acknowledgement);
}

}  // namespace vantely
