/*
 * Decides which kind of connection the catalog counts, either from a peer's remote endpoint or
 * from the path a relay session runs over. For an endpoint, the host text is turned into address
 * bytes, whose length selects the IPv4 or IPv6 rules; IPv4-mapped addresses are handed from the
 * IPv6 rules to the IPv4 ones. Text that gives no address bytes ends as other. The functions keep
 * no state, and the caller supplies the relay ports.
 */
#include "VantelyLinkPlatform/Connectivity/ListenerEndpointClassification.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Net/AddressRules.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"

namespace vantely {

namespace {

using ClassifiedConnection = LinkConnectivityCatalog::Connection;

bool classifiedInIPv4Block(ByteView address, std::uint8_t first, std::uint8_t second, int prefixLength) {
    const std::uint32_t value = (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
                                (std::uint32_t{address[2]} << 8) | std::uint32_t{address[3]};
    const std::uint32_t block = (std::uint32_t{first} << 24) | (std::uint32_t{second} << 16);
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefixLength);
    return (value & mask) == block;
}

ClassifiedConnection classifiedIPv4(ByteView address, std::uint16_t port,
                                    const std::map<std::uint16_t, UUID>& relayPorts) {
    // On loopback the port is the only thing that tells a relay tunnel's local leg from a program
    // on this machine.
    if (address[0] == 127) return relayPorts.contains(port) ? ClassifiedConnection::relay : ClassifiedConnection::local;
    // The smallest eligible port, so that only the address decides.
    const DirectRouteCandidate candidate{addressText(address), DirectRouteCandidate::smallestEligiblePort};
    if (candidate.isPublic()) return ClassifiedConnection::direct;
    const bool privateOrLinkLocal =
        classifiedInIPv4Block(address, 10, 0, 8) || classifiedInIPv4Block(address, 172, 16, 12) ||
        classifiedInIPv4Block(address, 192, 168, 16) || classifiedInIPv4Block(address, 169, 254, 16);
    return privateOrLinkLocal ? ClassifiedConnection::local : ClassifiedConnection::other;
}

// Matches ::ffff:a.b.c.d: ten zero bytes, two 0xff bytes, then the IPv4 address. `address` must
// hold 16 bytes.
bool classifiedIPv4Mapped(ByteView address) {
    return std::all_of(address.begin(), address.begin() + 10, [](std::uint8_t byte) { return byte == 0; }) &&
           address[10] == 0xff && address[11] == 0xff;
}

ClassifiedConnection classifiedIPv6(ByteView address, std::uint16_t port,
                                    const std::map<std::uint16_t, UUID>& relayPorts) {
    if (classifiedIPv4Mapped(address)) return classifiedIPv4(address.subspan(12), port, relayPorts);
    const bool loopback =
        std::all_of(address.begin(), address.begin() + 15, [](std::uint8_t b) { return b == 0; }) && address[15] == 1;
    // fe80::/10: the mask 0xc0 keeps the top two bits of the second byte, so fe80 through febf
    // match.
    const bool linkLocal = address[0] == 0xfe && (address[1] & 0xc0) == 0x80;
    // fc00::/7: clearing the lowest bit of the first byte lets both fc and fd match.
    const bool uniqueLocal = (address[0] & 0xfe) == 0xfc;
    if (loopback || linkLocal || uniqueLocal) return ClassifiedConnection::local;
    // 2000::/3: the top three bits are 001, so first bytes 0x20 through 0x3f match.
    if ((address[0] & 0xe0) == 0x20) return ClassifiedConnection::direct;
    return ClassifiedConnection::other;
}

/// The host's address bytes; a zone suffix (a link-local peer's interface)
/// is set aside, as it names no part of the address.
std::optional<Bytes> classifiedAddressBytes(const std::string& host) {
    if (auto bytes = numericAddressBytes(host)) return bytes;
    const auto zone = host.find('%');
    if (zone == std::string::npos) return std::nullopt;
    auto bytes = numericAddressBytes(std::string_view(host).substr(0, zone));
    // A zone is accepted only after a 16-byte address: fe80::1%eth0 is read as fe80::1, while an
    // IPv4 address before the '%' is refused.
    if (!bytes || bytes->size() != 16) return std::nullopt;
    return bytes;
}

}  // namespace

LinkConnectivityCatalog::Connection classifyListenerEndpoint(const std::optional<net::HostPortEndpoint>& endpoint,
                                                             const std::map<std::uint16_t, UUID>& relayPorts) {
    if (!endpoint) return ClassifiedConnection::other;
    const auto bytes = classifiedAddressBytes(endpoint->host);
    if (!bytes) return ClassifiedConnection::other;
    const ByteView address(*bytes);
    // Any length other than 4 is taken as IPv6, whose rules read 16 bytes.
    return address.size() == 4 ? classifiedIPv4(address, endpoint->port, relayPorts)
                               : classifiedIPv6(address, endpoint->port, relayPorts);
}

LinkConnectivityCatalog::Connection connectionOverPath(const PeerCarriagePath& path) {
    struct KindOf {
        ClassifiedConnection operator()(const PeerCarriagePath::DirectTCP&) const {
            return ClassifiedConnection::direct;
        }
        ClassifiedConnection operator()(const PeerCarriagePath::DirectUDP& udp) const {
            const auto bytes = numericAddressBytes(udp.address);
            // Text that is no numeric address also lands in directUDP6, so a direct UDP path is
            // always counted as one of the two UDP kinds.
            return bytes && bytes->size() == 4 ? ClassifiedConnection::directUDP4 : ClassifiedConnection::directUDP6;
        }
        ClassifiedConnection operator()(const PeerCarriagePath::Relay&) const { return ClassifiedConnection::relay; }
    };
    // Each kind of path has its own overload, so a new alternative without a matching one fails to
    // compile here.
    return std::visit(KindOf{}, path.value);
}

}  // namespace vantely
