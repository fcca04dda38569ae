#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Net/DNSSD/HostPortEndpoint.hpp"
#include "VantelyAccessClient/Records/PeerCarriagePath.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivityCatalog.hpp"

namespace vantely {

/// The kind of route an accepted connection came over, judged by its remote
/// endpoint alone. `relayPorts` are the local ports of the relay tunnels'
/// loopback legs: a loopback peer on one of them is the relay.
///  - no endpoint, or a host given by name: other;
///  - IPv4: 127.0.0.0/8 is relay on a relay port, else local; a globally
///    routable address is direct; 10/8, 172.16/12, 192.168/16 and 169.254/16
///    are local; anything else (shared address space, documentation ranges) other;
///  - IPv4-mapped IPv6: as its IPv4 address;
///  - IPv6: ::1, link-local and unique-local are local, 2000::/3 is direct,
///    anything else other. A zone suffix on a link-local address is allowed.
LinkConnectivityCatalog::Connection classifyListenerEndpoint(const std::optional<net::HostPortEndpoint>& endpoint,
                                                             const std::map<std::uint16_t, UUID>& relayPorts);

/// The kind of route of a relay session whose traffic runs over `path`:
/// direct TCP, direct UDP over an IPv4 address or over any other, or relay.
LinkConnectivityCatalog::Connection connectionOverPath(const PeerCarriagePath& path);

}  // namespace vantely
