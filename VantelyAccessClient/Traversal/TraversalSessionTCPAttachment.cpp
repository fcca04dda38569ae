#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

runtime::asio::awaitable<void> TraversalSession::attachTCPCarrier(std::shared_ptr<PeerTLSConnection>,
                                                                  TraversalTCPAttachment::Request, Bytes) {
    throw PeerTLSFailure(PeerTLSError::unavailable);
    co_return;
}

}  // namespace vantely
