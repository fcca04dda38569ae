/*
 * Sorts a network path into a route kind, and separately reports whether the machine has a tunnel
 * up. In peerRouteKind the first test that matches decides, so their order is part of the result.
 * Both recognise a tunnel by its kind or by its name, so one listed under another kind is still
 * found.
 */
#include "VantelyAccessClient/Records/PeerRouteKind.hpp"

#include <algorithm>
#include <array>

namespace vantely {
namespace {

// Only the start of a name is compared, so "utun" needs its own entry: "utun3" does not begin with
// "tun".
constexpr std::array<std::string_view, 7> tunnelPrefixes{"utun", "ipsec", "ppp", "tun", "tap", "zt", "wg"};

bool isPhysical(net::InterfaceKind kind) {
    return kind == net::InterfaceKind::wired || kind == net::InterfaceKind::wireless ||
           kind == net::InterfaceKind::cellular;
}

}  // namespace

bool isTunnelInterfaceName(std::string_view name) {
    return std::any_of(tunnelPrefixes.begin(), tunnelPrefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

PeerRouteKind peerRouteKind(const std::optional<net::NetworkPath>& path) {
    if (!path || !path->satisfied || path->interfaces.empty()) return PeerRouteKind::unknown;
    const auto& first = path->interfaces.front();
    if (first.kind == net::InterfaceKind::loopback || first.name.starts_with("lo")) return PeerRouteKind::loopback;
    if (first.kind == net::InterfaceKind::tunnel || isTunnelInterfaceName(first.name)) return PeerRouteKind::vpn;
    if (!isPhysical(first.kind)) return PeerRouteKind::other;
    // Reached only when the first interface is physical: wired followed by a tunnel stays
    // physical, wired followed by an interface of kind other becomes other.
    bool usesOther = std::any_of(path->interfaces.begin(), path->interfaces.end(),
                                 [](const auto& interface) { return interface.kind == net::InterfaceKind::other; });
    return usesOther ? PeerRouteKind::other : PeerRouteKind::physical;
}

std::optional<bool> tunnelInterfacePresent() {
    auto links = net::readNetworkLinks();
    if (!links) return std::nullopt;
    return std::any_of(links->begin(), links->end(), [](const net::NetworkLink& link) {
        return link.up && (link.kind == net::InterfaceKind::tunnel || isTunnelInterfaceName(link.name));
    });
}

}  // namespace vantely
