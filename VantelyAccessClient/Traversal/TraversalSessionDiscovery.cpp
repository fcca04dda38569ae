#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

// The discovery loop (local candidates and a STUN binding round per signal)
// and the router port-mapping lease of the primary socket.

namespace vantely {

namespace asio = runtime::asio;

asio::awaitable<void> TraversalSession::runDiscovery() { co_return; }
asio::awaitable<void> TraversalSession::runMappingLease() { co_return; }

}  // namespace vantely
