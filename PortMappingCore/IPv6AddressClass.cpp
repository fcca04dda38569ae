/*
 * Classifies an address by three direct checks and then a search through a table of blocks. The
 * order of the table matters: 2000::/3 comes last because it contains the 2001, 2002 and 3fff
 * blocks, and 2001::/32 precedes the /23 around it.
 */
#include "PortMappingCore/IPv6AddressClass.hpp"

#include <array>
#include <cstdint>

#include "PortMappingCore/BitPrefix.hpp"

namespace vantely {
namespace {

/// The address whose leading groups are these, the rest zero.
constexpr UInt128 leadingGroups(std::uint16_t first, std::uint16_t second = 0, std::uint16_t third = 0) {
    // Each group is 16 bits, so the first three start at bits 112, 96 and 80; (0x64, 0xff9b, 1)
    // gives 64:ff9b:1::.
    return UInt128{first} << 112 | UInt128{second} << 96 | UInt128{third} << 80;
}

struct ClassBlock {
    UInt128 network;
    int length;
    IPv6AddressClass addressClass;
};

// After ::, ::1 and the IPv4-mapped block; searched in order, the first wins.
constexpr std::array<ClassBlock, 12> classBlocks{{
    {leadingGroups(0x64, 0xff9b), 96, IPv6AddressClass::translation},        // RFC 6052
    {leadingGroups(0x64, 0xff9b, 1), 48, IPv6AddressClass::translation},     // RFC 8215
    {leadingGroups(0xfe80), 10, IPv6AddressClass::linkLocal},                // RFC 4291
    {leadingGroups(0xfc00), 7, IPv6AddressClass::uniqueLocal},               // RFC 4193
    {leadingGroups(0xff00), 8, IPv6AddressClass::multicast},                 // RFC 4291
    {leadingGroups(0x2001, 0xdb8), 32, IPv6AddressClass::documentation},     // RFC 3849
    {leadingGroups(0x3fff), 20, IPv6AddressClass::documentation},            // RFC 9637
    {leadingGroups(0x2001), 32, IPv6AddressClass::teredo},                   // RFC 4380
    {leadingGroups(0x2001), 23, IPv6AddressClass::protocolAssignments},      // RFC 2928
    {leadingGroups(0x2002), 16, IPv6AddressClass::sixToFour},                // RFC 3056
    {leadingGroups(0x5f00), 16, IPv6AddressClass::segmentRouting},           // RFC 9602
    {leadingGroups(0x2000), 3, IPv6AddressClass::global},                    // RFC 4291
}};

}  // namespace

IPv6AddressClass ipv6AddressClass(const InternetAddress& address) {
    if (address == InternetAddress::anyIPv6) return IPv6AddressClass::unspecified;
    if (address.bits() == 1) return IPv6AddressClass::loopback;
    // No table block covers the IPv4-mapped form, so without this check an IPv4 address would come
    // out as other.
    if (address.family() == AddressFamily::ipv4) return IPv6AddressClass::ipv4Mapped;
    // 2001:100::1 misses 2001::/32 but matches the /23, while 2001:200::1 differs in bit 23 and
    // falls through to global.
    for (const auto& block : classBlocks)
        if (sharesLeadingBits(address.bits(), block.network, block.length)) return block.addressClass;
    return IPv6AddressClass::other;
}

}  // namespace vantely
