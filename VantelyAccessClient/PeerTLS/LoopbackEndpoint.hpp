#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "Platform/Net/TransportEndpoint.hpp"

namespace vantely {

/// True for a host-and-port endpoint whose host is an IPv4 address in
/// 127.0.0.0/8, the IPv6 address ::1, or an IPv4-mapped address of
/// 127.0.0.0/8; false for host names ("localhost" too), service endpoints
/// and every other address.
bool isLoopbackEndpoint(const net::TransportEndpoint& endpoint);
/// The same rule for a socket's address.
bool isLoopbackEndpoint(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace vantely
