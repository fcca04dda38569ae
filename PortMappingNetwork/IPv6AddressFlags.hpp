#pragma once

#include <cstdint>
#include <functional>

// The per-address flags of a configured IPv6 address, in the bit values the
// port-mapping side relies on whatever the kernel's own are: the reader
// translates the kernel's flags into these.

namespace vantely {

struct IPv6AddressFlags {
    std::int32_t rawValue = 0;

    static const IPv6AddressFlags anycast, tentative, duplicated, detached, deprecated, autoconf, temporary, dynamic,
        optimistic, secured, clat46;

    /// None of anycast, tentative, duplicated, detached, deprecated,
    /// temporary, optimistic and clat46 (mask 0x129F).
    constexpr bool isStable() const { return (rawValue & 0x129F) == 0; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    /// Every bit of `other` is set here.
    constexpr bool contains(IPv6AddressFlags other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isDisjoint(IPv6AddressFlags other) const { return (rawValue & other.rawValue) == 0; }
    constexpr bool isSubset(IPv6AddressFlags other) const { return (rawValue & ~other.rawValue) == 0; }

    friend constexpr IPv6AddressFlags operator|(IPv6AddressFlags a, IPv6AddressFlags b) {
        return {a.rawValue | b.rawValue};
    }
    friend constexpr IPv6AddressFlags operator&(IPv6AddressFlags a, IPv6AddressFlags b) {
        return {a.rawValue & b.rawValue};
    }
    friend constexpr IPv6AddressFlags operator^(IPv6AddressFlags a, IPv6AddressFlags b) {
        return {a.rawValue ^ b.rawValue};
    }
    /// The flags of `a` that `b` does not hold.
    friend constexpr IPv6AddressFlags operator-(IPv6AddressFlags a, IPv6AddressFlags b) {
        return {a.rawValue & ~b.rawValue};
    }
    IPv6AddressFlags& operator|=(IPv6AddressFlags other) { return *this = *this | other; }
    IPv6AddressFlags& operator-=(IPv6AddressFlags other) { return *this = *this - other; }

    friend constexpr bool operator==(IPv6AddressFlags, IPv6AddressFlags) = default;
};

inline constexpr IPv6AddressFlags IPv6AddressFlags::anycast{0x0001};
inline constexpr IPv6AddressFlags IPv6AddressFlags::tentative{0x0002};
inline constexpr IPv6AddressFlags IPv6AddressFlags::duplicated{0x0004};
inline constexpr IPv6AddressFlags IPv6AddressFlags::detached{0x0008};
inline constexpr IPv6AddressFlags IPv6AddressFlags::deprecated{0x0010};
inline constexpr IPv6AddressFlags IPv6AddressFlags::autoconf{0x0040};
inline constexpr IPv6AddressFlags IPv6AddressFlags::temporary{0x0080};
inline constexpr IPv6AddressFlags IPv6AddressFlags::dynamic{0x0100};
inline constexpr IPv6AddressFlags IPv6AddressFlags::optimistic{0x0200};
inline constexpr IPv6AddressFlags IPv6AddressFlags::secured{0x0400};
inline constexpr IPv6AddressFlags IPv6AddressFlags::clat46{0x1000};

}  // namespace vantely

template <>
struct std::hash<vantely::IPv6AddressFlags> {
    std::size_t operator()(vantely::IPv6AddressFlags flags) const noexcept {
        return std::hash<std::int32_t>{}(flags.rawValue);
    }
};
