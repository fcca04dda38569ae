/*
 * Builds DER elements from the inside out: callers encode the members first, and constructed and
 * bitString assemble contents that element then prefixes with tag and length.
 */
#include "Platform/Crypto/DEREncoder.hpp"

namespace vantely::crypto::der {

Bytes element(std::uint8_t tag, ByteView contents) {
    const std::size_t length = contents.size();
    if (length > maximumContentsLength) throw DEREncodingError("DER element contents of 64 KiB or more");
    Bytes encoded{tag};
    // Short form below 128; long form otherwise, with the fewest length bytes (X.690 §10.1).
    if (length < 0x80) {
        encoded.push_back(static_cast<std::uint8_t>(length));
    } else if (length <= 0xFF) {
        encoded.insert(encoded.end(), {0x81, static_cast<std::uint8_t>(length)});
    } else {
        // High byte first: 300 bytes is 0x012C, written 82 01 2C.
        encoded.insert(encoded.end(), {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    }
    append(encoded, contents);
    return encoded;
}

Bytes constructed(std::uint8_t tag, std::initializer_list<ByteView> members) {
    Bytes contents;
    // The size limit applies to the joined members, headers included, because element sees only
    // the sum.
    for (ByteView member : members) append(contents, member);
    return element(tag, contents);
}

Bytes bitString(ByteView bits, std::uint8_t unusedBits) {
    // This count byte is part of the contents: 65 bytes of bits give a length of 66.
    Bytes contents{unusedBits};
    append(contents, bits);
    return element(tag::bitString, contents);
}

}  // namespace vantely::crypto::der
