#pragma once

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "PortMappingCore/AddressPrefix.hpp"
#include "PortMappingCore/NetworkInterface.hpp"

// This host's interface addresses with their on-link prefixes, read afresh on
// every call: on which subnet a local address sits, for approving a router's
// link.

namespace vantely {

/// One address of one interface.
struct InterfaceAddress {
    std::string interfaceName;
    InternetAddress address;
    /// The on-link prefix the address and its netmask give.
    AddressPrefix prefix;

    friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
    auto fields() const { return std::tie(interfaceName, address, prefix); }
};

namespace InterfaceAddressReader {

/// Every IPv4 and IPv6 address of every interface (down and loopback ones
/// too), in the system's order; an entry without a netmask or whose mask has
/// a hole is left out. Empty when the system cannot be asked.
std::vector<InterfaceAddress> addresses();
/// The same for the interface of exactly this name.
std::vector<InterfaceAddress> addresses(const std::string& interfaceName);
/// The prefix of the first entry of the interface (by name) holding the
/// address; nothing when it holds none.
std::optional<AddressPrefix> prefix(const InternetAddress& address, const NetworkInterface& interface);

}  // namespace InterfaceAddressReader

}  // namespace vantely

template <>
struct std::hash<vantely::InterfaceAddress> {
    std::size_t operator()(const vantely::InterfaceAddress& entry) const noexcept {
        return vantely::hashFields(entry);
    }
};
