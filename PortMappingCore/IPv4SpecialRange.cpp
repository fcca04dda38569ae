#include "PortMappingCore/IPv4SpecialRange.hpp"

#include <array>

#include "PortMappingCore/BitPrefix.hpp"

namespace vantely {
namespace {

struct SpecialBlock {
    InternetAddress network;
    // Counted in IPv4 bits; the search adds the 96 bits that all IPv4 addresses share.
    int length;
    IPv4SpecialRange range;
};

// Searched in order; the first block that holds the address wins.
constexpr std::array<SpecialBlock, 19> specialBlocks{{
    {{0, 0, 0, 0}, 8, IPv4SpecialRange::thisNetwork},            // RFC 791
    {{10, 0, 0, 0}, 8, IPv4SpecialRange::privateUse},            // RFC 1918
    {{100, 64, 0, 0}, 10, IPv4SpecialRange::sharedAddressSpace}, // RFC 6598
    {{127, 0, 0, 0}, 8, IPv4SpecialRange::loopback},             // RFC 1122
    {{169, 254, 0, 0}, 16, IPv4SpecialRange::linkLocal},         // RFC 3927
    {{172, 16, 0, 0}, 12, IPv4SpecialRange::privateUse},         // RFC 1918
    {{192, 0, 0, 0}, 29, IPv4SpecialRange::serviceContinuity},   // RFC 7335
    {{192, 0, 0, 0}, 24, IPv4SpecialRange::protocolAssignments}, // RFC 6890
    {{192, 0, 2, 0}, 24, IPv4SpecialRange::documentation},       // RFC 5737
    {{192, 31, 196, 0}, 24, IPv4SpecialRange::as112},            // RFC 7535
    {{192, 52, 193, 0}, 24, IPv4SpecialRange::amt},              // RFC 7450
    {{192, 88, 99, 0}, 24, IPv4SpecialRange::relayAnycast},      // RFC 7526
    {{192, 168, 0, 0}, 16, IPv4SpecialRange::privateUse},        // RFC 1918
    {{192, 175, 48, 0}, 24, IPv4SpecialRange::as112},            // RFC 7534
    {{198, 18, 0, 0}, 15, IPv4SpecialRange::benchmarking},       // RFC 2544
    {{198, 51, 100, 0}, 24, IPv4SpecialRange::documentation},    // RFC 5737
    {{203, 0, 113, 0}, 24, IPv4SpecialRange::documentation},     // RFC 5737
    {{224, 0, 0, 0}, 4, IPv4SpecialRange::multicast},            // RFC 5771
    {{240, 0, 0, 0}, 4, IPv4SpecialRange::reserved},             // RFC 1112, with 255.255.255.255
}};

}  // namespace

std::optional<IPv4SpecialRange> ipv4SpecialRange(std::uint32_t ipv4) {
    auto address = InternetAddress::fromIPv4(ipv4);
    for (const auto& block : specialBlocks)
        if (sharesLeadingBits(address.bits(), block.network.bits(), 96 + block.length)) return block.range;
    return std::nullopt;
}

}  // namespace vantely
