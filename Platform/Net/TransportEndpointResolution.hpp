#pragma once

#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "Platform/Net/TransportEndpoint.hpp"
#include "Platform/Runtime/Asio.hpp"

// Where a dial to a transport endpoint may connect, in the order to try: a
// numeric host as it is, a host name through the system resolver (on the
// blocking-work pool), a DNS-SD service through the mDNS daemon.

namespace vantely::net {

/// Throws boost::system::system_error when the name does not resolve
/// (host_not_found among others), or the runtime's TaskCancelled.
runtime::asio::awaitable<std::vector<boost::asio::ip::tcp::endpoint>> resolveTransportEndpoint(
    TransportEndpoint endpoint, bool ipv4Only);

}  // namespace vantely::net
