#include "PortMappingCore/LinkFacts.hpp"

#include <net/if_arp.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace vantely {
namespace {

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> values) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

bool isCellular(const LinkFacts& facts) {
    return facts.deviceType == "wwan" || facts.kind == "wwan" || facts.linkType == ARPHRD_RAWIP;
}

bool isTunnel(const LinkFacts& facts) {
    // "tun" is the kind of TUN and TAP devices alike.
    return isOneOf(facts.kind, {"tun", "wireguard", "ppp", "ipip", "ip6tnl", "sit", "gre", "gretap", "ip6gre",
                                "ip6gretap", "erspan", "ip6erspan", "vti", "vti6", "xfrm", "l2tp"}) ||
           facts.linkType == ARPHRD_PPP || facts.linkType == ARPHRD_TUNNEL || facts.linkType == ARPHRD_TUNNEL6 ||
           facts.linkType == ARPHRD_SIT || facts.linkType == ARPHRD_IPGRE || facts.linkType == ARPHRD_NONE;
}

bool isVirtual(const LinkFacts& facts) { return isOneOf(facts.kind, {"dummy", "vxlan", "geneve", "ifb", "vrf"}); }

bool isBridge(const LinkFacts& facts) { return facts.kind == "bridge" || facts.deviceType == "bridge"; }

bool isWiFi(const LinkFacts& facts) { return facts.deviceType == "wlan" || facts.wireless; }

/// A bridge that joins this host's own Wi-Fi or Ethernet port to others sits
/// on that port's network; one of virtual ports only (containers, VMs) does not.
InterfaceKind bridgeKind(const LinkFacts& bridge) {
    for (const auto& port : bridge.bridgePorts) {
        if (!port.hardware || isBridge(port)) continue;
        auto kind = interfaceKind(port);
        if (isPhysicalLAN(kind)) return kind;
    }
    return InterfaceKind::bridge;
}

}  // namespace

InterfaceKind interfaceKind(const LinkFacts& facts) {
    if (facts.linkType == ARPHRD_LOOPBACK) return InterfaceKind::loopback;
    if (isCellular(facts)) return InterfaceKind::cellular;
    if (isTunnel(facts)) return InterfaceKind::tunnel;
    if (isVirtual(facts)) return InterfaceKind::virtual_;
    if (isBridge(facts)) return bridgeKind(facts);
    if (facts.linkType != ARPHRD_ETHER) return InterfaceKind::other;
    // wpa_supplicant names Wi-Fi Direct group links p2p-<link>-<n>.
    if (isWiFi(facts)) return facts.name.starts_with("p2p-") ? InterfaceKind::peerToPeer : InterfaceKind::wifi;
    return InterfaceKind::wiredEthernet;
}

}  // namespace vantely
