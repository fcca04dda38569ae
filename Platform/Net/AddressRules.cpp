/*
 * Converts between address texts and raw bytes and judges which addresses may be used. Parsing
 * yields 4 or 16 bytes, and that length alone picks the IPv4 or IPv6 rules. IPv6 forms that carry
 * an IPv4 address are refused, so the IPv4 rules cannot be passed by writing the address
 * differently.
 */
#include "Platform/Net/AddressRules.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace vantely {
namespace {

// Longest literal worth handing to the parser (INET6_ADDRSTRLEN less the terminator).
constexpr std::size_t longestLiteral = 45;

template <std::size_t Size>
std::optional<Bytes> parseLiteral(int family, const std::string& text) {
    std::array<std::uint8_t, Size> bytes{};
    if (inet_pton(family, text.c_str(), bytes.data()) != 1) return std::nullopt;
    return Bytes(bytes.begin(), bytes.end());
}

bool allZero(ByteView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

// Indexes without a length check; isUsableCandidateAddress has matched the size before calling.
bool isUsableIPv4(ByteView a, bool allowLoopback) {
    if (a[0] == 0) return false;                     // 0.0.0.0/8
    if (a[0] >= 224) return false;                   // multicast, reserved, broadcast
    if (a[0] == 127 && !allowLoopback) return false;  // loopback
    if (a[0] == 169 && a[1] == 254) return false;    // link-local
    return true;
}

bool isIPv6Loopback(ByteView a) { return allZero(a.first(15)) && a[15] == 1; }

bool isUsableIPv6(ByteView a, bool allowLoopback) {
    if (allZero(a)) return false;                           // unspecified
    if (a[0] == 0xFF) return false;                         // multicast
    // The mask keeps the top two bits, so second bytes 0x80 to 0xBF match: fe80:: through febf::.
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;  // fe80::/10
    if (embedsIPv4Address(a)) return false;                 // callers test the 4-byte form
    if (allowLoopback) return true;
    return !isIPv6Loopback(a);
}

}  // namespace

std::optional<Bytes> numericAddressBytes(std::string_view text) {
    if (text.empty() || text.size() > longestLiteral || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string literal(text);
    if (auto ipv4 = parseLiteral<4>(AF_INET, literal)) return ipv4;
    return parseLiteral<16>(AF_INET6, literal);
}

std::int64_t addressFamilyOfLiteral(std::string_view text) {
    auto bytes = numericAddressBytes(text);
    return bytes && bytes->size() == 4 ? 4 : 6;
}

std::string addressText(ByteView address) {
    char text[INET6_ADDRSTRLEN] = {};
    int family = address.size() == 4 ? AF_INET : address.size() == 16 ? AF_INET6 : AF_UNSPEC;
    if (family == AF_UNSPEC || inet_ntop(family, address.data(), text, sizeof text) == nullptr) return {};
    return text;
}

bool embedsIPv4Address(ByteView a) {
    if (a.size() != 16 || !allZero(a.first(10))) return false;
    if (a[10] == 0xFF && a[11] == 0xFF) return true;  // IPv4-mapped
    // With twelve zero bytes the last four decide: ::1 is not embedded and goes on to the loopback
    // rule, while ::2 counts as 0.0.0.2.
    if (a[10] != 0 || a[11] != 0) return false;
    // IPv4-compatible, except :: and ::1 themselves.
    return !(allZero(a.subspan(12, 3)) && a[15] <= 1);
}

bool isUsableCandidateAddress(ByteView address, bool allowLoopback) {
    if (address.size() == 4) return isUsableIPv4(address, allowLoopback);
    if (address.size() == 16) return isUsableIPv6(address, allowLoopback);
    return false;
}

}  // namespace vantely
