#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

namespace vantely {

void TraversalSession::installTCPCarrier(std::shared_ptr<PeerTLSConnection> connection, std::uint64_t) {
    connection->close();
}

void TraversalSession::dropTCPCarrier() {}

}  // namespace vantely
