#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Core/Bytes.hpp"

// The kernel's flags of an interface's IPv6 addresses (rtnetlink
// RTM_GETADDR): whether an address is still under duplicate address
// detection, deprecated, temporary and so on.

namespace vantely::net {

/// One configured IPv6 address with its IFA_F_* flags.
struct FlaggedIPv6Address {
    /// 16 bytes.
    Bytes address;
    /// IFA_F_* bits: IFA_FLAGS when the kernel sends it (it holds the bits
    /// above the first eight), else the message's own eight-bit field.
    std::uint32_t flags = 0;
    friend bool operator==(const FlaggedIPv6Address&, const FlaggedIPv6Address&) = default;
};

/// The IPv6 addresses of interface `interfaceIndex` in the calling thread's
/// namespace, in the kernel's order; nothing when the kernel cannot be asked.
std::optional<std::vector<FlaggedIPv6Address>> readIPv6AddressFlags(unsigned interfaceIndex);

}  // namespace vantely::net
