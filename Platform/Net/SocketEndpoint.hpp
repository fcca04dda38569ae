#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Net/TransportEndpoint.hpp"

// How the socket layers name the addresses of their sockets: an IPv4 peer
// reached over a dual-stack socket arrives as an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d) and is named as the IPv4 address it is.

namespace vantely::net {

/// The numeric host (dotted IPv4 for IPv4-mapped addresses) and port.
HostPortEndpoint hostPortEndpoint(const boost::asio::ip::tcp::endpoint& endpoint);

/// The address as 4 bytes (IPv4 and IPv4-mapped) or 16 bytes.
Bytes addressBytes(const boost::asio::ip::address& address);

}  // namespace vantely::net
