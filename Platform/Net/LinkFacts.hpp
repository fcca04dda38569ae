#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Core/Enumeration.hpp"

// What the kernel says of one network link, and the one judgement of what the
// link is. The reader (NetworkInterfaces.hpp) fills the facts from rtnetlink
// and sysfs; `linkClass` judges them without I/O, and every caller takes its
// kind from that judgement (the path monitor the coarse `reportedKind`, port
// mapping the class itself), so no two of them judge one link differently.
// Kinds come from these facts, not from names: eth0, enp3s0, a container's
// veth and wlan0 are local links, and tun0, wg0 or a PPP link tunnels
// whatever they are called.

namespace vantely::net {

struct LinkFacts {
    /// The interface name (eth0, wlp2s0).
    std::string name;
    /// The ARPHRD_* hardware type: `ifinfomsg.ifi_type`, /sys/class/net/<name>/type.
    std::uint16_t hardwareType = 0;
    /// IFLA_INFO_KIND of a software link ("bridge", "veth", "tun", "wireguard",
    /// "vxlan"...); empty for a driver's own device.
    std::string linkKind{};
    /// DEVTYPE of /sys/class/net/<name>/uevent ("wlan", "wwan", "bridge"...); empty when none.
    std::string deviceType{};
    /// /sys/class/net/<name>/wireless or phy80211 exists.
    bool wireless = false;
    /// /sys/class/net/<name>/device exists: a hardware device backs the link.
    bool hardware = false;
    /// For a bridge, the facts of the links it enslaves, in the kernel's order;
    /// empty for any other link.
    std::vector<LinkFacts> bridgePorts{};

    friend bool operator==(const LinkFacts&, const LinkFacts&) = default;
};

/// What a link is, as finely as any caller tells links apart.
VANTELY_ENUM(LinkClass, wifi, wiredEthernet, cellular, loopback, tunnel, peerToPeer, bridge, virtualLink, other)

/// In this order: loopback; a cellular modem (DEVTYPE or kind wwan, raw-IP
/// links); a tunnel (tun and tap, WireGuard, PPP, IP-in-IP, GRE, ERSPAN, SIT,
/// VTI, XFRM, L2TP, and links without a link-layer header); a virtual link
/// (dummy, VXLAN, Geneve, IFB, VRF); a bridge, which counts as the class of
/// its first hardware Wi-Fi or Ethernet port, else as a bridge; anything else
/// that is not of the Ethernet type other; a Wi-Fi link (DEVTYPE wlan or a
/// wireless link), peer-to-peer when it is a P2P group ("p2p-"); any other
/// Ethernet-type link (a NIC, VLAN, bond, veth or macvlan) wired Ethernet.
LinkClass linkClass(const LinkFacts& facts);

/// The coarse kind a path reports for an interface.
VANTELY_ENUM(InterfaceKind, loopback, wired, wireless, cellular, tunnel, other)

/// Wi-Fi and its peer-to-peer groups are wireless; wired Ethernet, bridges and
/// virtual links, all of the Ethernet type, wired; the rest keep their name.
InterfaceKind reportedKind(LinkClass judged);

/// `reportedKind(linkClass(facts))`.
InterfaceKind classifyLink(const LinkFacts& facts);

}  // namespace vantely::net
