/*
 * Decides whether a connection stays on the local network. The path's interface kinds are judged
 * first, then the remote address is compared with the subnets of this machine's addresses on those
 * interfaces. Whatever cannot be established, such as a missing remote, a host that is not a
 * numeric IPv4 address or an unusable prefix, counts as not local.
 */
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

bool isLocalKind(net::InterfaceKind kind) { return kind == net::InterfaceKind::wired || kind == net::InterfaceKind::wireless; }

/// Cellular, tunnels and the unknown may leave the local network, whatever else the path uses.
bool mayLeaveTheLink(net::InterfaceKind kind) {
    return kind == net::InterfaceKind::cellular || kind == net::InterfaceKind::tunnel ||
           kind == net::InterfaceKind::other;
}

/// Whether `address` belongs to one of the path's wired or wireless interfaces.
bool isOnLocalInterfaceOf(const net::NetworkPath& path, const net::InterfaceAddress& address) {
    // The name joins the two lists: the address entry supplies the subnet, the path's entry the
    // kind.
    return std::any_of(path.interfaces.begin(), path.interfaces.end(), [&](const net::PathInterface& interface) {
        return interface.name == address.interfaceName && isLocalKind(interface.kind);
    });
}

/// Whether `remote` is another address of `local`'s subnet.
bool isNeighbour(std::uint32_t remote, const net::InterfaceAddress& local) {
    if (local.address.size() != 4) return false;
    if (local.prefixLength == 0 || local.prefixLength > 32) return false;
    // A prefix of 24 shifts all ones down to 0xFF and inverts that to 0xFFFFFF00. Prefix 32 is
    // handled apart because shifting a 32-bit value by 32 is undefined.
    std::uint32_t mask = local.prefixLength == 32 ? ~std::uint32_t{0} : ~(~std::uint32_t{0} >> local.prefixLength);
    std::uint32_t own = ipv4Value(local.address);
    return remote != own && ((remote ^ own) & mask) == 0;
}

}  // namespace

bool LinkedLocalNetwork::isLocalPath(const net::TransportPath& path,
                                     const std::vector<net::InterfaceAddress>& interfaces) {
    const auto& used = path.path.interfaces;
    if (!path.path.satisfied || !path.remote) return false;
    // One such interface rules the path out, even beside a wired one.
    if (std::any_of(used.begin(), used.end(), [](const auto& interface) { return mayLeaveTheLink(interface.kind); }))
        return false;
    // Also turns away a path that lists no interfaces, since `none_of` is true for an empty range.
    if (std::none_of(used.begin(), used.end(), [](const auto& interface) { return isLocalKind(interface.kind); }))
        return false;
    auto remote = numericAddressBytes(path.remote->host);
    if (!remote || remote->size() != 4) return false;
    std::uint32_t remoteValue = ipv4Value(*remote);
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const net::InterfaceAddress& address) {
        return isOnLocalInterfaceOf(path.path, address) && isNeighbour(remoteValue, address);
    });
}

bool LinkedLocalNetwork::isLocalPath(const net::TransportPath& path) {
    // Reading the interfaces costs a system call: judge the path first.
    if (!path.path.satisfied) return false;
    auto interfaces = net::readInterfaceAddresses();
    return interfaces && isLocalPath(path, *interfaces);
}

}  // namespace vantely
