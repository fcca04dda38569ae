/*
 * Pairs an address with a port and renders both as text, putting IPv6 addresses in brackets so
 * that their own colons cannot be taken for the port separator.
 */
#pragma once

#include <cstdint>
#include <string>

#include "PortMappingCore/InternetAddress.hpp"

namespace vantely {

/// An IP address and a TCP port.
struct TransportAddress {
    InternetAddress address;
    std::uint16_t port = 0;

    /// "192.168.1.1:5000", "[fe80::1]:80".
    std::string description() const {
        auto text = address.description();
        if (address.family() == AddressFamily::ipv6) text = "[" + text + "]";
        return text + ":" + std::to_string(port);
    }
    bool operator==(const TransportAddress&) const = default;
};

}  // namespace vantely
