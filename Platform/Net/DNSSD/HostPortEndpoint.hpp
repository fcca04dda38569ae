#pragma once

#include <cstdint>
#include <string>

// What a resolved service instance answers, and where a dial goes: it lives
// here, below the transports, since DNS-SD resolution hands it out too.

namespace vantely::net {

/// A host and a port. The host is a numeric address text (an IPv4-mapped
/// IPv6 peer is written as its dotted IPv4 address) or, for a dial only, a
/// host name.
struct HostPortEndpoint {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const HostPortEndpoint&, const HostPortEndpoint&) = default;
};

}  // namespace vantely::net
