#pragma once

#include <optional>
#include <string_view>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Net/NetworkPath.hpp"

namespace vantely {

/// How the local system routes to a peer address; coded as the case name.
VANTELY_ENUM(PeerRouteKind, physical, vpn, other, loopback, unknown)

/// Names that tunnels carry: "utun", "ipsec", "ppp", "tun", "tap", "zt" and
/// Linux's "wg" prefixes, case-sensitive.
bool isTunnelInterfaceName(std::string_view name);

/// The kind of route a path takes, judged by its first interface: loopback,
/// a tunnel (vpn), a physical link (other when the path also uses an
/// interface of kind other), or other; unknown without a satisfied path.
PeerRouteKind peerRouteKind(const std::optional<net::NetworkPath>& path);

/// Whether an interface that is up is a tunnel; nothing when the interface
/// list cannot be read.
std::optional<bool> tunnelInterfacePresent();

}  // namespace vantely
