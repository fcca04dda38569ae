#include "VantelyAccessClient/PeerTLS/LoopbackEndpoint.hpp"

#include <algorithm>

#include "Platform/Net/AddressRules.hpp"

namespace vantely {

bool isLoopbackEndpoint(const net::TransportEndpoint& endpoint) {
    const auto* hostPort = std::get_if<net::HostPortEndpoint>(&endpoint);
    if (!hostPort) return false;
    auto address = numericAddressBytes(hostPort->host);
    if (!address) return false;
    const Bytes& bytes = *address;
    if (bytes.size() == 4) return bytes[0] == 127;
    bool ipv6Loopback = std::all_of(bytes.begin(), bytes.begin() + 15, [](auto byte) { return byte == 0; }) &&
                        bytes[15] == 1;
    // ::ffff:0:0/96, RFC 4291 section 2.5.5.2.
    bool mapped = std::all_of(bytes.begin(), bytes.begin() + 10, [](auto byte) { return byte == 0; }) &&
                  bytes[10] == 0xff && bytes[11] == 0xff;
    return ipv6Loopback || (mapped && bytes[12] == 127);
}

}  // namespace vantely
