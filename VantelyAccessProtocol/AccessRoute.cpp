/*
 * Picks the shard of a route, hashes routes and candidates, and turns numeric address text into
 * bytes. Text with a colon goes to the IPv6 parser and other text to the IPv4 parser; the length
 * of the result, 4 or 16, then tells the families apart. Family, address equality and the public
 * check all start from those bytes, so text that fails to parse has no family, equals no address
 * and is not public. Nothing here keeps state between calls.
 */
#include "VantelyAccessProtocol/AccessRoute.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "Platform/Core/ByteReader.hpp"

namespace vantely {
namespace {

/// Pieces of `text` between occurrences of `separator`; empty pieces count.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    // The last piece is pushed before returning, so the result holds at least one piece, even for
    // empty text, and callers may use front() and back() directly.
    for (;;) {
        auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + separator.size());
    }
}

// Gives generic visitors one name for an identifier that is called differently in each case; a
// further case of the variant needs its own overload.
const UUID& firstIdentifier(const AccessRoute::Paired& route) { return route.groupID; }
const UUID& firstIdentifier(const AccessRoute::Temporary& route) { return route.invitationID; }

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<Bytes> parseIPv4(std::string_view text) {
    auto pieces = split(text, ".");
    if (pieces.size() != 4) return std::nullopt;
    Bytes bytes;
    for (auto piece : pieces) {
        bool digitsOnly = !piece.empty() && std::all_of(piece.begin(), piece.end(), isDecimalDigit);
        // A leading zero is refused because some readers take it as octal: "010" could mean 10 or
        // 8. At most three digits keeps the value within 999, so from_chars cannot overflow and
        // its result needs no check.
        if (!digitsOnly || (piece.size() > 1 && piece.front() == '0') || piece.size() > 3) return std::nullopt;
        unsigned value = 0;
        std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (value > 255) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

/// The 16-bit groups of one side of "::"; nothing when a group is malformed.
std::optional<std::vector<std::uint16_t>> parseGroups(std::string_view piece) {
    std::vector<std::uint16_t> groups;
    // An empty side is allowed and has no groups: "::1" splits into "" and "1", and "::" into two
    // empty sides.
    if (piece.empty()) return groups;
    for (auto group : split(piece, ":")) {
        // Four hexadecimal digits at most, so the value fits 16 bits. The empty check refuses
        // stray colons, as in "1:" or ":::".
        if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), [](char c) {
                return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            }))
            return std::nullopt;
        unsigned value = 0;
        std::from_chars(group.data(), group.data() + group.size(), value, 16);
        groups.push_back(static_cast<std::uint16_t>(value));
    }
    return groups;
}

std::optional<Bytes> parseIPv6(std::string_view text) {
    // Eight groups of four digits and seven colons: 32 + 7 = 39.
    constexpr std::size_t longestText = 39;
    if (text.size() > longestText) return std::nullopt;
    auto halves = split(text, "::");
    // A second "::" would leave open how many zero groups each one stands for.
    if (halves.size() > 2) return std::nullopt;
    auto head = parseGroups(halves.front());
    if (!head) return std::nullopt;
    std::vector<std::uint16_t> groups = *head;
    if (halves.size() == 2) {
        auto tail = parseGroups(halves.back());
        // At most 7 written groups, so "::" stands for at least one zero group and the resize
        // below never cuts the head short.
        if (!tail || head->size() + tail->size() > 7) return std::nullopt;
        // Pads the head with zeros until the tail just fits. For "2001:db8::1" the head has 2
        // groups and the tail 1, so the head grows to 7 and the tail makes 8.
        groups.resize(8 - tail->size(), 0);
        groups.insert(groups.end(), tail->begin(), tail->end());
    }
    if (groups.size() != 8) return std::nullopt;
    Bytes bytes;
    for (auto group : groups) appendBigEndian(bytes, group);
    return bytes;
}

bool isReservedIPv4(const Bytes& a) {
    return a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224 || (a[0] == 100 && a[1] >= 64 && a[1] <= 127) ||
           (a[0] == 169 && a[1] == 254) || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 192 && a[1] == 0 && a[2] == 0) || (a[0] == 192 && a[1] == 0 && a[2] == 2) ||
           (a[0] == 192 && a[1] == 88 && a[2] == 99) || (a[0] == 198 && (a[1] == 18 || a[1] == 19)) ||
           (a[0] == 198 && a[1] == 51 && a[2] == 100) || (a[0] == 203 && a[1] == 0 && a[2] == 113);
}

// Needs 16 bytes. Loopback, link-local, unique local and multicast addresses start outside 0x20 to
// 0x3F, so only exceptions within that range are listed.
bool isGlobalIPv6(const Bytes& a) {
    bool globalUnicast = a[0] >= 0x20 && a[0] <= 0x3F;
    bool reserved = (a[0] == 0x20 && a[1] == 0x01 && a[2] <= 0x01) ||                  // 2001::/23
                    (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8) ||  // 2001:db8::/32
                    (a[0] == 0x20 && a[1] == 0x02) ||                                  // 2002::/16
                    (a[0] == 0x3F && a[1] == 0xFF && a[2] <= 0x0F);                    // 3fff::/20
    return globalUnicast && !reserved;
}

}  // namespace

const UUID& AccessRoute::hostID() const {
    return std::visit([](const auto& route) -> const UUID& { return route.hostID; }, value);
}

int AccessRoute::shardIndex() const {
    // The shard depends on each byte of this text, so a changed case name, separator or letter
    // case would move hosts to other shards.
    std::string key = std::visit(
        [](const auto& route) {
            using Case = std::decay_t<decltype(route)>;
            return std::string(Case::caseName) + "/" + firstIdentifier(route).uppercaseText() + "/" +
                   route.hostID.uppercaseText();
        },
        value);
    // The mask equals a remainder only while shardCount is a power of two: with 4 the mask is 3
    // and a hash ending in binary 10 gives shard 2.
    return static_cast<int>(fnv1a32(key) & (shardCount - 1));
}

std::uint32_t fnv1a32(std::string_view text) {
    std::uint32_t hash = 0x811C9DC5;
    // Unsigned, since a negative char would be sign-extended and disturb the upper bits of the
    // hash. The multiplication wraps modulo 2^32 as intended by the algorithm.
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x01000193;
    }
    return hash;
}

std::optional<Bytes> DirectRouteCandidate::parseAddressBytes() const {
    return address.find(':') == std::string::npos ? parseIPv4(address) : parseIPv6(address);
}

std::optional<int> DirectRouteCandidate::addressFamily() const {
    auto bytes = parseAddressBytes();
    if (!bytes) return std::nullopt;
    return bytes->size() == 4 ? 4 : 6;
}

// "2001:DB8::1" and "2001:db8:0::1" match here although operator== tells them apart. Two texts
// that both fail to parse do not match, and the port given to the temporary plays no part.
bool DirectRouteCandidate::sameAddress(std::string_view other) const {
    auto mine = parseAddressBytes();
    auto theirs = DirectRouteCandidate{std::string(other), smallestEligiblePort}.parseAddressBytes();
    return mine && theirs && *mine == *theirs;
}

bool DirectRouteCandidate::isPublic() const {
    if (port < smallestEligiblePort) return false;
    auto bytes = parseAddressBytes();
    if (!bytes) return false;
    return bytes->size() == 4 ? !isReservedIPv4(*bytes) : isGlobalIPv6(*bytes);
}

}  // namespace vantely

std::size_t std::hash<vantely::AccessRoute>::operator()(const vantely::AccessRoute& route) const noexcept {
    std::hash<vantely::UUID> hashID;
    std::size_t seed = route.value.index();
    // Multiplying before the XOR makes the order count, so swapping the two identifiers generally
    // changes the hash.
    auto mix = [&](std::size_t value) { seed = seed * 1'000'003 ^ value; };
    std::visit(
        [&](const auto& chosen) {
            mix(hashID(vantely::firstIdentifier(chosen)));
            mix(hashID(chosen.hostID));
        },
        route.value);
    return seed;
}

std::size_t std::hash<vantely::DirectRouteCandidate>::operator()(
    const vantely::DirectRouteCandidate& candidate) const noexcept {
    return std::hash<std::string>{}(candidate.address) * 1'000'003 ^ candidate.port;
}
