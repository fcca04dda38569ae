#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PortMappingCore/InterfaceKind.hpp"

// What the kernel says of one network link, enough to tell its kind: the
// readers fill it from rtnetlink and sysfs, and `interfaceKind` judges it here
// without I/O. Kinds come from these facts, not from names, so eth0, enp3s0
// and wlan0 count as the local networks they are.

namespace vantely {

struct LinkFacts {
    /// The interface name (eth0, wlp2s0).
    std::string name;
    /// The ARPHRD_* hardware type: `ifinfomsg.ifi_type`, /sys/class/net/<name>/type.
    std::uint16_t linkType = 0;
    /// IFLA_INFO_KIND of a software link ("bridge", "veth", "tun", "wireguard",
    /// "vxlan"...); empty for a driver's own device.
    std::string kind;
    /// DEVTYPE of /sys/class/net/<name>/uevent ("wlan", "wwan", "bridge"...); empty when none.
    std::string deviceType;
    /// /sys/class/net/<name>/wireless or phy80211 exists.
    bool wireless = false;
    /// /sys/class/net/<name>/device exists: a hardware device backs the link.
    bool hardware = false;
    /// For a bridge, the facts of the ports it enslaves, in the kernel's order;
    /// empty for any other link.
    std::vector<LinkFacts> bridgePorts;
};

/// In this order: loopback; a cellular modem (DEVTYPE or kind wwan, raw-IP
/// links); a tunnel (tun and tap, WireGuard, PPP, IP-in-IP, GRE, SIT, VTI,
/// XFRM, L2TP, and links without a link-layer header); a virtual link (dummy,
/// VXLAN, Geneve, IFB, VRF); a bridge, which counts as the kind of its first
/// hardware Wi-Fi or Ethernet port, else as a bridge; a Wi-Fi link (DEVTYPE
/// wlan or a wireless link), peer-to-peer when it is a P2P group ("p2p-");
/// any other Ethernet-type link (a NIC, VLAN, bond, veth or macvlan) wired
/// Ethernet; anything else other.
InterfaceKind interfaceKind(const LinkFacts& facts);

}  // namespace vantely
