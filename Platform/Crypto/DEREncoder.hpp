#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>

#include "Platform/Core/Bytes.hpp"

// The DER element encoder (ITU-T X.690) our self-made certificates are built
// with: every element is tag, definite length, contents, and constructed
// elements are the concatenation of their members. Tags are single bytes (no
// tag number above 30 is needed) and contents stay below 64 KiB, so lengths
// take at most the two-byte long form.

namespace vantely::crypto::der {

/// Universal tags (X.690 §8.1.2, X.680 §8.4) and the constructed forms we use.
namespace tag {
inline constexpr std::uint8_t boolean = 0x01;
inline constexpr std::uint8_t integer = 0x02;
inline constexpr std::uint8_t bitString = 0x03;
inline constexpr std::uint8_t octetString = 0x04;
inline constexpr std::uint8_t objectIdentifier = 0x06;
inline constexpr std::uint8_t utf8String = 0x0C;
inline constexpr std::uint8_t generalizedTime = 0x18;
inline constexpr std::uint8_t sequence = 0x30;
inline constexpr std::uint8_t set = 0x31;
/// [n] EXPLICIT: context-specific class, constructed (X.690 §8.1.2.2, §8.14).
constexpr std::uint8_t context(std::uint8_t number) { return static_cast<std::uint8_t>(0xA0 | number); }
}  // namespace tag

/// Contents of 64 KiB or more, beyond the two-byte long form.
class DEREncodingError : public std::length_error {
public:
    using std::length_error::length_error;
};

/// Largest contents length the encoder writes.
inline constexpr std::size_t maximumContentsLength = 0xFFFF;

/// One element: `tag`, the length of `contents` (X.690 §8.1.3 and §10.1: one
/// byte below 128, else 0x81 nn below 256, else 0x82 nnnn), then `contents`.
/// Throws DEREncodingError beyond maximumContentsLength.
Bytes element(std::uint8_t tag, ByteView contents);

/// A constructed element whose contents are `members`, already encoded, in order.
Bytes constructed(std::uint8_t tag, std::initializer_list<ByteView> members);

inline Bytes sequence(std::initializer_list<ByteView> members) { return constructed(tag::sequence, members); }
inline Bytes set(std::initializer_list<ByteView> members) { return constructed(tag::set, members); }

/// A BIT STRING (X.690 §8.6.2): the count of unused bits in the last byte, then `bits`.
Bytes bitString(ByteView bits, std::uint8_t unusedBits = 0);

}  // namespace vantely::crypto::der
