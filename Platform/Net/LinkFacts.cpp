/*
 * Judges a link from facts already gathered, through a chain of tests in which the first match
 * wins, so their order is part of the result. linkClass() runs the chain and hands a bridge to
 * bridgeClass(), which calls linkClass() again for its ports. reportedKind() then folds the nine
 * classes into six kinds.
 */
#include "Platform/Net/LinkFacts.hpp"

// net/if.h before the kernel headers, which otherwise define its flags twice.
#include <net/if.h>

#include <linux/if_arp.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace vantely::net {
namespace {

template <class T>
bool isOneOf(const T& value, std::initializer_list<T> values) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

bool isCellularLink(const LinkFacts& facts) {
    return facts.deviceType == "wwan" || facts.linkKind == "wwan" || facts.hardwareType == ARPHRD_RAWIP;
}

bool isTunnelLink(const LinkFacts& facts) {
    // "tun" is the kind of TUN and TAP devices alike.
    return isOneOf<std::string_view>(facts.linkKind,
                                     {"tun", "wireguard", "ppp", "ipip", "ip6tnl", "sit", "gre", "gretap", "ip6gre",
                                      "ip6gretap", "erspan", "ip6erspan", "vti", "vti6", "xfrm", "l2tp"}) ||
           isOneOf<std::uint16_t>(facts.hardwareType, {ARPHRD_PPP, ARPHRD_TUNNEL, ARPHRD_TUNNEL6, ARPHRD_SIT,
                                                       ARPHRD_IPGRE, ARPHRD_IP6GRE, ARPHRD_NONE});
}

bool isVirtualLink(const LinkFacts& facts) {
    return isOneOf<std::string_view>(facts.linkKind, {"dummy", "vxlan", "geneve", "ifb", "vrf"});
}

bool isBridgeLink(const LinkFacts& facts) { return facts.linkKind == "bridge" || facts.deviceType == "bridge"; }

bool isWiFiLink(const LinkFacts& facts) { return facts.deviceType == "wlan" || facts.wireless; }

/// A bridge that joins this host's own Wi-Fi or Ethernet port to others sits
/// on that port's network; one of virtual ports only (containers, VMs) does not.
LinkClass bridgeClass(const LinkFacts& bridge) {
    for (const auto& port : bridge.bridgePorts) {
        // Skipping nested bridges keeps the recursion one level deep, since linkClass() comes back
        // here only for a bridge. With ports veth0 (no hardware), eth0 and wlan0 (both hardware),
        // veth0 is passed over and eth0 decides: wiredEthernet.
        if (!port.hardware || isBridgeLink(port)) continue;
        auto portClass = linkClass(port);
        if (portClass == LinkClass::wifi || portClass == LinkClass::wiredEthernet) return portClass;
    }
    return LinkClass::bridge;
}

}  // namespace

LinkClass linkClass(const LinkFacts& facts) {
    if (facts.hardwareType == ARPHRD_LOOPBACK) return LinkClass::loopback;
    // Must precede the tunnel test: a "wwan" device of type ARPHRD_NONE would otherwise count as a
    // tunnel.
    if (isCellularLink(facts)) return LinkClass::cellular;
    // Must precede the Ethernet check: a TAP device has kind "tun" but type ARPHRD_ETHER, and
    // would otherwise end as wired Ethernet.
    if (isTunnelLink(facts)) return LinkClass::tunnel;
    if (isVirtualLink(facts)) return LinkClass::virtualLink;
    if (isBridgeLink(facts)) return bridgeClass(facts);
    // Past this line the link is of the Ethernet type, so only Wi-Fi remains to be told from
    // wired.
    if (facts.hardwareType != ARPHRD_ETHER) return LinkClass::other;
    // wpa_supplicant names Wi-Fi Direct group links p2p-<link>-<n>.
    if (isWiFiLink(facts)) return facts.name.starts_with("p2p-") ? LinkClass::peerToPeer : LinkClass::wifi;
    return LinkClass::wiredEthernet;
}

InterfaceKind reportedKind(LinkClass judged) {
    switch (judged) {
    case LinkClass::wifi:
    case LinkClass::peerToPeer: return InterfaceKind::wireless;
    case LinkClass::wiredEthernet:
    case LinkClass::bridge:
    case LinkClass::virtualLink: return InterfaceKind::wired;
    case LinkClass::cellular: return InterfaceKind::cellular;
    case LinkClass::loopback: return InterfaceKind::loopback;
    case LinkClass::tunnel: return InterfaceKind::tunnel;
    case LinkClass::other: return InterfaceKind::other;
    }
    // Reached only by a value outside the enumeration, as the switch covers each class.
    return InterfaceKind::other;
}

InterfaceKind classifyLink(const LinkFacts& facts) { return reportedKind(linkClass(facts)); }

}  // namespace vantely::net
