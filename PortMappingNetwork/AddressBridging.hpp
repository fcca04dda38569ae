#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>

#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingNetwork/NWInterface.hpp"

// Between the port-mapping address value and the socket addresses the
// system's calls take and give. Only an IPv6 socket address carries an
// interface, as its scope; the way back drops it.

namespace vantely {

/// A socket address ready for connect() or sendto().
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

/// The address of an AF_INET or AF_INET6 socket address (an IPv4-mapped IPv6
/// one gives its IPv4 address); nothing for another family or a length too
/// short for the family.
std::optional<InternetAddress> internetAddress(const sockaddr* address, socklen_t length);

/// An IPv4 address as sockaddr_in (the interface is not used); any other as
/// sockaddr_in6 scoped to the interface's index, unscoped without one.
SocketAddress socketAddress(const InternetAddress& address, std::uint16_t port,
                            const std::optional<NWInterface>& interface);

}  // namespace vantely
