#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

// The hunt loop: hole punching towards the peer while no direct path is
// selected (predicted ports, a seeded port sweep, auxiliary sockets, and the
// supervision of a port-prediction attempt).

namespace vantely {

namespace asio = runtime::asio;

asio::awaitable<void> TraversalSession::runHuntLoop() { co_return; }

}  // namespace vantely
