#pragma once

#include "VantelyAccessClient/Records/NetworkBenchmarkPath.hpp"
#include "VantelyAccessClient/Traversal/TraversalConfiguration.hpp"

namespace vantely {

/// `configuration` narrowed to one benchmark test over `path`: the relay path
/// asks no STUN server and opens no router mapping, and every datagram must
/// pass both the given check and the path's own (none for relay and the
/// direct TCP paths, IPv4 or IPv6 literals only for udp4 and udp6, any for
/// adaptive). Every other field is copied unchanged.
TraversalConfiguration benchmarkConfiguration(TraversalConfiguration configuration, NetworkBenchmarkPath path);

}  // namespace vantely
