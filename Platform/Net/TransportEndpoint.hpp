#pragma once

#include <cstdint>
#include <string>
#include <variant>

// Where a secure transport dials, or whom an accepted one came from.

namespace vantely::net {

/// A host and a port. The host is a numeric address text (an IPv4-mapped
/// IPv6 peer is written as its dotted IPv4 address) or, for a dial only, a
/// host name.
struct HostPortEndpoint {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const HostPortEndpoint&, const HostPortEndpoint&) = default;
};

/// A DNS-SD service instance: resolved when a dial starts.
struct ServiceEndpoint {
    std::string name;
    /// "_vantely-link._tcp", say.
    std::string type;
    std::string domain = "local.";
    friend bool operator==(const ServiceEndpoint&, const ServiceEndpoint&) = default;
};

using TransportEndpoint = std::variant<HostPortEndpoint, ServiceEndpoint>;

}  // namespace vantely::net
