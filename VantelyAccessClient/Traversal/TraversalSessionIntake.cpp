#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

// The one reader of each UDP socket of the session: STUN answers to the
// binding handling, authenticated packets of the peer by type.

namespace vantely {

namespace asio = runtime::asio;

asio::awaitable<void> TraversalSession::receiveDatagrams(TraversalDatagramIO, std::int64_t) { co_return; }

}  // namespace vantely
