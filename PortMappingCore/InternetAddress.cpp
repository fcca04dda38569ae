/*
 * Converts addresses between text, network-order bytes, JSON and the one 128-bit number that
 * InternetAddress holds. Reading tries a strict dotted quad first, then IPv6 text, whose groups
 * gather in IPv6Groups until their count proves right. Printing picks its form from the number
 * alone, so an IPv4-mapped value comes out as a dotted quad however it was written. The JSON codec
 * goes through the same parse and description.
 */
#include "PortMappingCore/InternetAddress.hpp"

#include <ostream>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/HexDigit.hpp"

namespace vantely {
namespace {

constexpr std::size_t groupCount = 8;

/// Four decimal parts of one to three digits, each at most 255, none of two or
/// more digits starting with 0 (which some parsers would read as octal).
std::optional<std::uint32_t> parseDottedQuad(std::string_view text) {
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        std::uint32_t octet = 0;
        // Stops after a fourth digit: that is enough to refuse the part, and it keeps octet at
        // 9999 or less, so long input cannot overflow it.
        while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
            octet = octet * 10 + static_cast<std::uint32_t>(text[digits++] - '0');
        if (digits == 0 || digits > 3 || octet > 255 || (digits > 1 && text.front() == '0')) return std::nullopt;
        text.remove_prefix(digits);
        value = value << 8 | octet;
    }
    // Refuses anything after the fourth part, such as "1.2.3.4.5" or a trailing space.
    if (!text.empty()) return std::nullopt;
    return value;
}

/// One to four hexadecimal digits.
std::optional<std::uint16_t> parseHexGroup(std::string_view text) {
    // The empty case also refuses a third colon in a row, and four digits at most keep the value
    // within 16 bits.
    if (text.empty() || text.size() > 4) return std::nullopt;
    std::uint16_t value = 0;
    for (char c : text) {
        int digit = hexDigitValue(c);
        if (digit < 0) return std::nullopt;
        value = static_cast<std::uint16_t>(value << 4 | digit);
    }
    return value;
}

/// The groups read so far, those before the "::" mark and those after it.
struct IPv6Groups {
    std::array<std::uint16_t, groupCount> head{}, tail{};
    std::size_t headCount = 0, tailCount = 0;
    bool compressed = false;

    std::size_t count() const { return headCount + tailCount; }
    // Checks no bounds: the caller must make sure that fewer than eight groups are held, as
    // parseIPv6 does before each call.
    void add(std::uint16_t group) {
        if (compressed)
            tail[tailCount++] = group;
        else
            head[headCount++] = group;
    }
    /// Head, the zeros the mark stands for, then tail.
    std::optional<UInt128> bits() const {
        // Without the mark there must be exactly eight groups; with it at most seven, so that it
        // stands for at least one zero group.
        if (compressed ? count() >= groupCount : count() != groupCount) return std::nullopt;
        UInt128 value = 0;
        for (std::size_t i = 0; i < headCount; ++i) value = value << 16 | head[i];
        // "1::2" has one group on each side, so six zero groups go between them; without a mark
        // this loop does not run.
        for (std::size_t zeros = groupCount - count(); zeros > 0; --zeros) value <<= 16;
        for (std::size_t i = 0; i < tailCount; ++i) value = value << 16 | tail[i];
        return value;
    }
};

// Takes one group per turn with the colon after it. For "fe80::1", fe80 goes to the head, the
// colon left in front of "1" sets the mark, and 1 goes to the tail. A bare "::" skips the loop and
// gives zero.
std::optional<UInt128> parseIPv6(std::string_view text) {
    IPv6Groups groups;
    if (text.starts_with("::")) {
        groups.compressed = true;
        text.remove_prefix(2);
    } else if (text.starts_with(':')) {
        return std::nullopt;
    }
    while (!text.empty()) {
        // Text is left but all eight groups are taken; going on would write past the arrays.
        if (groups.count() == groupCount) return std::nullopt;
        auto end = text.find(':');
        auto group = text.substr(0, end);
        // A quad counts only as the last piece; one followed by a colon falls through to
        // parseHexGroup, which refuses it.
        if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
            // The quad fills two groups: with only one left it cannot fit.
            if (groups.count() + 2 > groupCount) return std::nullopt;
            auto ipv4 = parseDottedQuad(group);
            if (!ipv4) return std::nullopt;
            groups.add(static_cast<std::uint16_t>(*ipv4 >> 16));
            groups.add(static_cast<std::uint16_t>(*ipv4));
            break;
        }
        auto value = parseHexGroup(group);
        if (!value) return std::nullopt;
        groups.add(*value);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
        if (text.starts_with(':')) {
            // With two marks it would be unclear how many zeros each stands for.
            if (groups.compressed) return std::nullopt;
            groups.compressed = true;
            text.remove_prefix(1);
        } else if (text.empty()) {
            // A single colon at the end, as in "1:", is refused; "1::" took the branch above and
            // ends the loop normally.
            return std::nullopt;
        }
    }
    return groups.bits();
}

std::string dottedQuad(std::uint32_t value) {
    return std::to_string(value >> 24) + '.' + std::to_string(value >> 16 & 0xff) + '.' +
           std::to_string(value >> 8 & 0xff) + '.' + std::to_string(value & 0xff);
}

std::string compressedIPv6(UInt128 bits) {
    std::array<std::uint16_t, groupCount> groups{};
    for (std::size_t i = 0; i < groupCount; ++i)
        groups[i] = static_cast<std::uint16_t>(bits >> (16 * (groupCount - 1 - i)));
    // The first longest run of two or more zero groups.
    std::size_t runStart = groupCount, runLength = 1;
    for (std::size_t i = 0; i < groupCount;) {
        std::size_t length = 0;
        while (i + length < groupCount && groups[i + length] == 0) ++length;
        // Starting from length 1 leaves a lone zero group written as "0", and the strict
        // comparison keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 prints as
        // 2001:db8::1:0:0:1. With no such run, runStart stays at groupCount, which the printing
        // loop never reaches.
        if (length > runLength) {
            runStart = i;
            runLength = length;
        }
        i += length == 0 ? 1 : length;
    }
    static constexpr char digits[] = "0123456789abcdef";
    // Drops leading zeros but keeps the last digit: 0x00a0 gives "a0" and 0 gives "0".
    auto hex = [](std::uint16_t group) {
        std::string text;
        for (int shift = 12; shift >= 0; shift -= 4)
            if (group >> shift != 0 || shift == 0) text += digits[group >> shift & 0xf];
        return text;
    };
    std::string text;
    for (std::size_t i = 0; i < groupCount; ++i) {
        if (i == runStart) {
            text += "::";
            // The loop's own increment steps over the last group of the run.
            i += runLength - 1;
            continue;
        }
        // No separator is needed at the start or right after "::", which already ends in a colon.
        if (!text.empty() && !text.ends_with(':')) text += ':';
        text += hex(groups[i]);
    }
    return text;
}

}  // namespace

std::optional<InternetAddress> InternetAddress::fromIPv4Bytes(ByteView bytes) {
    if (bytes.size() != 4) return std::nullopt;
    return InternetAddress(bytes[0], bytes[1], bytes[2], bytes[3]);
}

std::optional<InternetAddress> InternetAddress::fromIPv6Bytes(ByteView bytes) {
    if (bytes.size() != 16) return std::nullopt;
    UInt128 bits = 0;
    for (auto byte : bytes) bits = bits << 8 | byte;
    return InternetAddress(bits);
}

std::optional<InternetAddress> InternetAddress::parse(std::string_view text) {
    if (auto ipv4 = parseDottedQuad(text)) return fromIPv4(*ipv4);
    if (auto bits = parseIPv6(text)) return InternetAddress(*bits);
    return std::nullopt;
}

std::optional<std::uint32_t> InternetAddress::ipv4() const {
    if (family() != AddressFamily::ipv4) return std::nullopt;
    // The family check has fixed the upper 96 bits, so the cast loses only the mapped prefix.
    return static_cast<std::uint32_t>(bits_);
}

std::optional<std::array<std::uint8_t, 4>> InternetAddress::ipv4Bytes() const {
    auto value = ipv4();
    if (!value) return std::nullopt;
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(*value >> 24), static_cast<std::uint8_t>(*value >> 16),
                                       static_cast<std::uint8_t>(*value >> 8), static_cast<std::uint8_t>(*value)};
}

std::array<std::uint8_t, 16> InternetAddress::ipv6Bytes() const {
    std::array<std::uint8_t, 16> bytes{};
    // Byte 0 takes the top eight bits, a shift of 120, and byte 15 the lowest.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(bits_ >> (8 * (15 - i)));
    return bytes;
}

std::string InternetAddress::description() const {
    if (auto value = ipv4()) return dottedQuad(*value);
    return compressedIPv6(bits_);
}

std::ostream& operator<<(std::ostream& out, const InternetAddress& address) { return out << address.description(); }

}  // namespace vantely

namespace vantely::coding {

JSON Codec<InternetAddress>::encode(const InternetAddress& address) { return address.description(); }

InternetAddress Codec<InternetAddress>::decode(const JSON& json) {
    auto address = InternetAddress::parse(Codec<std::string>::decode(json));
    if (!address) throw DecodingError(DecodingErrorKind::dataCorrupted, "not an address");
    return *address;
}

}  // namespace vantely::coding
