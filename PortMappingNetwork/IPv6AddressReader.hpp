#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingNetwork/IPv6AddressFlags.hpp"

// An interface's configured IPv6 addresses with their flags, read afresh on
// every call from the kernel (rtnetlink), and the one stable global address
// the port-mapping engine maps for.

namespace vantely {

struct ConfiguredIPv6Address {
    InternetAddress address;
    IPv6AddressFlags flags;

    friend bool operator==(const ConfiguredIPv6Address&, const ConfiguredIPv6Address&) = default;
    auto fields() const { return std::tie(address, flags); }
};

namespace IPv6AddressReader {

/// The interface's IPv6 addresses in the kernel's order; empty for a name of
/// 16 bytes or more, an unknown interface, or when the kernel cannot be asked.
std::vector<ConfiguredIPv6Address> addresses(const std::string& interfaceName);

/// The kernel's IFA_F_* bits as IPv6AddressFlags: tentative, DAD failed
/// (duplicated), deprecated, temporary, optimistic, stable-privacy (secured),
/// and dynamic for every address that is not permanent. The other flags
/// have no Linux source.
IPv6AddressFlags translatedFlags(std::uint32_t kernelFlags);

}  // namespace IPv6AddressReader

namespace StableIPv6Address {

/// The global addresses with stable flags, secured ones first, then by
/// ascending address; equal entries keep their order.
std::vector<InternetAddress> candidates(const std::vector<ConfiguredIPv6Address>& addresses);
/// The first candidate of the interface's addresses; nothing when none.
std::optional<InternetAddress> current(const std::string& interfaceName);

}  // namespace StableIPv6Address

}  // namespace vantely

template <>
struct std::hash<vantely::ConfiguredIPv6Address> {
    std::size_t operator()(const vantely::ConfiguredIPv6Address& entry) const noexcept {
        return vantely::hashFields(entry);
    }
};
