#pragma once

#include <vector>

#include "Platform/Net/NetworkInterfaces.hpp"
#include "Platform/Net/SecureTransport.hpp"

namespace vantely {

/// Whether a connection's road stays on the local network.
struct LinkedLocalNetwork {
    /// True when the path is satisfied, its first interface is wired or
    /// wireless (a container's veth counts as wired), and its remote endpoint
    /// is an IPv4 address inside the subnet of an IPv4 address of an
    /// interface that is up. An address without a netmask has no subnet.
    static bool isLocalPath(const net::TransportPath& path, const std::vector<net::InterfaceAddress>& interfaces);
    /// The same against this machine's interfaces; false when they cannot be read.
    static bool isLocalPath(const net::TransportPath& path);
};

}  // namespace vantely
