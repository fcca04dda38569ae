#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Net/LinkFacts.hpp"

// The machine's network interfaces as the kernel reports them, each with the
// facts its kind is judged from (LinkFacts.hpp).

namespace vantely::net {

struct NetworkLink {
    unsigned index = 0;
    std::string name;
    /// IFF_UP.
    bool up = false;
    /// `classifyLink(facts)`.
    InterfaceKind kind = InterfaceKind::other;
    /// What the kind was judged from; `linkClass(facts)` tells it finer.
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
