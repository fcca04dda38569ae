#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"

// The values with which traversal messages name a peer, and the conversions
// between an endpoint and the IPv6 socket address of the dual-stack datagram
// socket that reaches it.

namespace vantely {

/// A numeric address text (never a host name) and a UDP port in host order.
/// Equality is textual: "::1" and "0:0:0:0:0:0:0:1" are different endpoints.
struct TraversalEndpoint {
    std::string address;
    std::uint16_t port = 0;

    /// The source of a received datagram: an address that embeds IPv4
    /// (mapped or compatible) becomes dotted decimal, anything else the IPv6
    /// text form; the port is converted from network order.
    static TraversalEndpoint fromSocketAddress(const sockaddr_in6& address);

    friend bool operator==(const TraversalEndpoint&, const TraversalEndpoint&) = default;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("address", &TraversalEndpoint::address),
                          coding::field("port", &TraversalEndpoint::port)};
    }
};

std::ostream& operator<<(std::ostream& out, const TraversalEndpoint& endpoint);

/// An endpoint reached through one of the traversal session's local sockets
/// (numbered by the session: primary and auxiliary).
struct TraversalPath {
    TraversalEndpoint endpoint;
    std::int64_t socket = 0;

    friend bool operator==(const TraversalPath&, const TraversalPath&) = default;
};

/// An endpoint as the dual-stack socket addresses it.
struct EndpointSocketAddress {
    sockaddr_in6 address{};
    /// 127.0.0.0/8 or ::1.
    bool loopback = false;
    /// The endpoint is IPv4, reached at its IPv4-mapped address.
    bool ipv4 = false;
    /// Port not 0 and the address passes the address rule (loopback allowed).
    bool usable = false;
};

/// Nothing when `address` is not a numeric literal.
std::optional<EndpointSocketAddress> socketAddress(std::string_view address, std::uint16_t port);

}  // namespace vantely

/// Hashes the address text, then the port.
template <>
struct std::hash<vantely::TraversalEndpoint> {
    std::size_t operator()(const vantely::TraversalEndpoint& endpoint) const noexcept;
};

/// Hashes the address text, the port, then the socket index.
template <>
struct std::hash<vantely::TraversalPath> {
    std::size_t operator()(const vantely::TraversalPath& path) const noexcept;
};
