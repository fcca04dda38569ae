#include "VantelyAccessClient/PeerTLS/LinkedLocalNetwork.hpp"

#include <algorithm>
#include <cstdint>

#include "Platform/Net/AddressRules.hpp"

namespace vantely {

namespace {

std::uint32_t ipv4Value(ByteView bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

bool sharesSubnet(std::uint32_t remote, const net::InterfaceAddress& interface) {
    if (!interface.up || interface.address.size() != 4) return false;
    if (interface.prefixLength == 0 || interface.prefixLength > 32) return false;
    std::uint32_t mask = interface.prefixLength == 32 ? ~std::uint32_t{0} : ~(~std::uint32_t{0} >> interface.prefixLength);
    return (remote & mask) == (ipv4Value(interface.address) & mask);
}

}  // namespace

bool LinkedLocalNetwork::isLocalPath(const net::TransportPath& path,
                                     const std::vector<net::InterfaceAddress>& interfaces) {
    if (!path.path.satisfied || path.path.interfaces.empty() || !path.remote) return false;
    auto kind = path.path.interfaces.front().kind;
    if (kind != net::InterfaceKind::wired && kind != net::InterfaceKind::wireless) return false;
    auto remote = numericAddressBytes(path.remote->host);
    if (!remote || remote->size() != 4) return false;
    std::uint32_t remoteValue = ipv4Value(*remote);
    return std::any_of(interfaces.begin(), interfaces.end(),
                       [&](const net::InterfaceAddress& interface) { return sharesSubnet(remoteValue, interface); });
}

bool LinkedLocalNetwork::isLocalPath(const net::TransportPath& path) {
    // Reading the interfaces costs a system call: judge the path first.
    if (!path.path.satisfied) return false;
    auto interfaces = net::readInterfaceAddresses();
    return interfaces && isLocalPath(path, *interfaces);
}

}  // namespace vantely
