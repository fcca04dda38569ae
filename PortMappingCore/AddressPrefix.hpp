#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <tuple>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/InternetAddress.hpp"

// A network address with its prefix length, as an interface's address and
// netmask give it; used to tell whether a router or device is on the link.
// Made only by its two checking factories, so the network's host bits are
// always zero and the length fits the family (0-32 or 0-128).

namespace vantely {

class AddressPrefix {
public:
    /// `address` with its host bits cleared; nothing for a length below 0 or
    /// above 32 (IPv4) or 128 (IPv6).
    static std::optional<AddressPrefix> withLength(const InternetAddress& address, int length);
    /// The prefix a contiguous netmask of the address's family gives; nothing
    /// for a mask of the other family or with a one after a zero.
    static std::optional<AddressPrefix> withNetmask(const InternetAddress& address, const InternetAddress& netmask);

    const InternetAddress& network() const { return network_; }
    int length() const { return length_; }
    AddressFamily family() const { return network_.family(); }
    /// Of the same family and inside the prefix.
    bool contains(const InternetAddress& address) const;
    /// The IPv4 network with every host bit set; nothing for IPv6 and for /31
    /// and /32, which have no broadcast address (RFC 3021).
    std::optional<InternetAddress> broadcast() const;
    /// "192.168.1.0/24", "fe80::/64".
    std::string description() const;

    friend bool operator==(const AddressPrefix&, const AddressPrefix&) = default;
    auto fields() const { return std::tie(network_, length_); }

private:
    AddressPrefix(const InternetAddress& network, int length) : network_(network), length_(length) {}

    InternetAddress network_;
    int length_ = 0;
};

std::ostream& operator<<(std::ostream& out, const AddressPrefix& prefix);

}  // namespace vantely

template <>
struct std::hash<vantely::AddressPrefix> {
    std::size_t operator()(const vantely::AddressPrefix& prefix) const noexcept { return vantely::hashFields(prefix); }
};
