#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/Enumeration.hpp"

// The machine's network interfaces as the kernel reports them. Interfaces are
// classified by what the kernel says they are (link type, link kind, device
// type), not by their names, so eth0, enp3s0, a container's veth and wlan0
// are all physical links and tun0, wg0 or a PPP link are tunnels.

namespace vantely::net {

VANTELY_ENUM(InterfaceKind, loopback, wired, wireless, cellular, tunnel, other)

/// What the kernel reports about one link.
struct LinkFacts {
    std::string name;
    /// ARPHRD_* hardware type of the link.
    std::uint16_t hardwareType = 0;
    /// IFLA_INFO_KIND of a virtual link ("veth", "tun", "wireguard", ...); empty for hardware.
    std::string linkKind;
    /// DEVTYPE of the device's uevent ("wlan", "wwan", ...); empty when none.
    std::string deviceType;
    /// The device has wireless extensions or an 802.11 PHY.
    bool wireless = false;
    /// A hardware device backs the link (it is no software link).
    bool hardware = false;
    /// For a bridge, the facts of the links it enslaves, in the kernel's order.
    std::vector<LinkFacts> bridgePorts{};

    friend bool operator==(const LinkFacts&, const LinkFacts&) = default;
};

InterfaceKind classifyLink(const LinkFacts& facts);

struct NetworkLink {
    unsigned index = 0;
    std::string name;
    /// IFF_UP.
    bool up = false;
    InterfaceKind kind = InterfaceKind::other;
    /// What the kind was judged from, for callers with a finer classification.
    LinkFacts facts;
};

/// Every link of the calling thread's network namespace (rtnetlink); nothing
/// when the kernel cannot be asked.
std::optional<std::vector<NetworkLink>> readNetworkLinks();
/// The link with interface index `index` alone; nothing when there is none
/// or the kernel cannot be asked.
std::optional<NetworkLink> readNetworkLink(unsigned index);

/// One IPv4 or IPv6 address of an interface.
struct InterfaceAddress {
    std::string interfaceName;
    bool up = false;
    InterfaceKind kind = InterfaceKind::other;
    /// 4 or 16 bytes.
    Bytes address;
    /// Leading one bits of the address's netmask: its subnet is the first
    /// prefixLength bits. 0 when the system gives no netmask.
    unsigned prefixLength = 0;
    /// The netmask's bytes as the system gives them (as many as the address
    /// has), for a caller that refuses a mask with a hole; empty when none.
    Bytes netmask{};
};

/// Every IPv4 and IPv6 address in the order the system lists them
/// (getifaddrs), with its interface's kind; nothing when unreadable.
std::optional<std::vector<InterfaceAddress>> readInterfaceAddresses();

}  // namespace vantely::net
