/*
 * Turns Asio addresses into the host text and raw bytes used elsewhere, passing both through
 * unmapped() so that a mapped IPv4 peer looks the same in either form.
 */
#include "Platform/Net/SocketEndpoint.hpp"

namespace vantely::net {
namespace {

namespace ip = boost::asio::ip;

ip::address unmapped(const ip::address& address) {
    // The is_v6() test has to come first, because to_v6() throws on an IPv4 address.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

}  // namespace

HostPortEndpoint hostPortEndpoint(const ip::tcp::endpoint& endpoint) {
    return {unmapped(endpoint.address()).to_string(), endpoint.port()};
}

Bytes addressBytes(const ip::address& address) {
    auto plain = unmapped(address);
    if (plain.is_v4()) {
        auto bytes = plain.to_v4().to_bytes();
        return Bytes(bytes.begin(), bytes.end());
    }
    auto bytes = plain.to_v6().to_bytes();
    return Bytes(bytes.begin(), bytes.end());
}

}  // namespace vantely::net
