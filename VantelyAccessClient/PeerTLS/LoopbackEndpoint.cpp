/*
 * Decides whether an endpoint points back at this machine from its raw address bytes, without
 * resolving names. Both overloads reduce their argument to an address of 4 or 16 bytes and hand it
 * to one shared test, so a configured host and a socket's address are judged alike.
 */
#include "VantelyAccessClient/PeerTLS/LoopbackEndpoint.hpp"

#include <algorithm>

#include "Platform/Net/AddressRules.hpp"

namespace vantely {
namespace {

template <class AddressBytes>
bool isLoopbackAddress(const AddressBytes& bytes) {
    if (bytes.size() == 4) return bytes[0] == 127;
    if (bytes.size() != 16) return false;
    // Reads without a bounds check, so the length tests above must come first.
    auto zeros = [&](std::size_t count) {
        return std::all_of(bytes.begin(), bytes.begin() + count, [](auto byte) { return byte == 0; });
    };
    bool ipv6Loopback = zeros(15) && bytes[15] == 1;
    // ::ffff:0:0/96, RFC 4291 section 2.5.5.2.
    bool mapped = zeros(10) && bytes[10] == 0xff && bytes[11] == 0xff;
    return ipv6Loopback || (mapped && bytes[12] == 127);
}

}  // namespace

bool isLoopbackEndpoint(const net::TransportEndpoint& endpoint) {
    const auto* hostPort = std::get_if<net::HostPortEndpoint>(&endpoint);
    if (!hostPort) return false;
    auto address = numericAddressBytes(hostPort->host);
    return address && isLoopbackAddress(*address);
}

bool isLoopbackEndpoint(const boost::asio::ip::tcp::endpoint& endpoint) {
    const auto& address = endpoint.address();
    if (address.is_v4()) return isLoopbackAddress(address.to_v4().to_bytes());
    return isLoopbackAddress(address.to_v6().to_bytes());
}

}  // namespace vantely
