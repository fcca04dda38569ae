/*
 * Converts between endpoint text and the IPv6 socket address of a dual-stack socket, and hashes
 * endpoints and paths. IPv4 goes out in IPv4-mapped form and comes back as dotted decimal.
 */
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "Platform/Net/AddressRules.hpp"

namespace vantely {
namespace {

// Shifting the seed into the sum makes the order of the combined values matter.
std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

TraversalEndpoint TraversalEndpoint::fromSocketAddress(const sockaddr_in6& address) {
    ByteView bytes(address.sin6_addr.s6_addr, 16);
    // An embedded IPv4 address occupies bytes 12 to 15 of the 16.
    std::string text = embedsIPv4Address(bytes) ? addressText(bytes.subspan(12)) : addressText(bytes);
    return {std::move(text), ntohs(address.sin6_port)};
}

std::ostream& operator<<(std::ostream& out, const TraversalEndpoint& endpoint) {
    return out << endpoint.address << " port " << endpoint.port;
}

std::optional<EndpointSocketAddress> socketAddress(std::string_view address, std::uint16_t port) {
    auto bytes = numericAddressBytes(address);
    if (!bytes) return std::nullopt;
    EndpointSocketAddress result;
    result.address.sin6_family = AF_INET6;
    result.address.sin6_port = htons(port);
    // Bytes 0 to 9 are already zero from the value-initialized address, so two 0xFF bytes complete
    // the IPv4-mapped prefix.
    auto* target = result.address.sin6_addr.s6_addr;
    if (bytes->size() == 4) {
        target[10] = 0xFF;
        target[11] = 0xFF;
        std::copy(bytes->begin(), bytes->end(), target + 12);
        result.loopback = (*bytes)[0] == 127;
        result.ipv4 = true;
    } else {
        std::copy(bytes->begin(), bytes->end(), target);
        result.loopback = IN6_IS_ADDR_LOOPBACK(&result.address.sin6_addr);
    }
    // The rule sees the original 4 or 16 bytes, not the mapped form. Port 0 or a refused address
    // still returns a result, so callers must check usable.
    result.usable = port != 0 && isUsableCandidateAddress(*bytes, true);
    return result;
}

}  // namespace vantely

// Uses the same text and port as equality, so equal endpoints hash equally.
std::size_t std::hash<vantely::TraversalEndpoint>::operator()(const vantely::TraversalEndpoint& endpoint) const noexcept {
    return vantely::combine(std::hash<std::string>{}(endpoint.address), endpoint.port);
}

std::size_t std::hash<vantely::TraversalPath>::operator()(const vantely::TraversalPath& path) const noexcept {
    return vantely::combine(std::hash<vantely::TraversalEndpoint>{}(path.endpoint),
                            std::hash<std::int64_t>{}(path.socket));
}
