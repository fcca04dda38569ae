#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Coding/CodecDeclarations.hpp"
#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/AddressFamily.hpp"

// The one address value of the port-mapping side: an IPv4 or IPv6 address as
// a 128-bit number in network order, IPv4 held in its IPv4-mapped form
// (::ffff:a.b.c.d, RFC 4291 section 2.5.5.2), the form PCP puts on the wire.
// Its text form is what journals, SOAP arguments and logs carry: every printed
// address parses back to an equal value. Platform address types meet it only
// in the readers that talk to the kernel. JSON: the text.

namespace vantely {

__extension__ typedef unsigned __int128 UInt128;

class InternetAddress {
public:
    /// ::, the unspecified IPv6 address; a decoder's starting value.
    constexpr InternetAddress() = default;
    constexpr explicit InternetAddress(UInt128 bits) : bits_(bits) {}
    /// a.b.c.d.
    constexpr InternetAddress(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
        : InternetAddress(fromIPv4(static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
                                   static_cast<std::uint32_t>(c) << 8 | d)) {}

    /// The mapped form of an IPv4 value, a.b.c.d with a in the top byte.
    static constexpr InternetAddress fromIPv4(std::uint32_t ipv4) { return InternetAddress(mappedPrefix | ipv4); }
    /// Exactly 4 bytes in network order; nothing for any other count.
    static std::optional<InternetAddress> fromIPv4Bytes(ByteView bytes);
    /// Exactly 16 bytes in network order; nothing for any other count. An
    /// IPv4-mapped address gives an IPv4 address.
    static std::optional<InternetAddress> fromIPv6Bytes(ByteView bytes);
    /// A strict dotted quad (no leading zeros), else IPv6 text with at most one
    /// "::" and an optional dotted quad at the end; nothing is trimmed, and
    /// zones, brackets and prefixes are refused.
    static std::optional<InternetAddress> parse(std::string_view text);

    static const InternetAddress anyIPv4;
    static const InternetAddress anyIPv6;

    constexpr UInt128 bits() const { return bits_; }
    /// ipv4 exactly inside ::ffff:0:0/96.
    constexpr AddressFamily family() const {
        return bits_ >> 32 == mappedPrefix >> 32 ? AddressFamily::ipv4 : AddressFamily::ipv6;
    }
    std::optional<std::uint32_t> ipv4() const;
    std::optional<std::array<std::uint8_t, 4>> ipv4Bytes() const;
    /// The 16 bytes of every address, an IPv4 one in its mapped form.
    std::array<std::uint8_t, 16> ipv6Bytes() const;
    /// 0.0.0.0 or ::.
    constexpr bool isUnspecified() const { return bits_ == 0 || bits_ == mappedPrefix; }
    /// A dotted quad for IPv4; otherwise lower-case hexadecimal groups with the
    /// first longest run of two or more zero groups written "::" (RFC 5952
    /// section 4), never an embedded dotted quad.
    std::string description() const;

    friend constexpr bool operator==(const InternetAddress&, const InternetAddress&) = default;

private:
    static constexpr UInt128 mappedPrefix = UInt128{0xffff} << 32;

    UInt128 bits_ = 0;
};

inline constexpr InternetAddress InternetAddress::anyIPv4 = InternetAddress::fromIPv4(0);
inline constexpr InternetAddress InternetAddress::anyIPv6{};

std::ostream& operator<<(std::ostream& out, const InternetAddress& address);

}  // namespace vantely

template <>
struct std::hash<vantely::InternetAddress> {
    std::size_t operator()(const vantely::InternetAddress& address) const noexcept {
        return vantely::hashValues(static_cast<std::uint64_t>(address.bits() >> 64),
                                   static_cast<std::uint64_t>(address.bits()));
    }
};

template <>
struct vantely::coding::Codec<vantely::InternetAddress> {
    static JSON encode(const InternetAddress& address);
    /// Text that parses; "not an address" otherwise.
    static InternetAddress decode(const JSON& json);
};
