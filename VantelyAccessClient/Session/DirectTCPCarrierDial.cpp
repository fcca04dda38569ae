/*
 * Answers each dial with PeerTLSError::unavailable, without using its arguments.
 */
#include "VantelyAccessClient/Session/DirectTCPCarrierDial.hpp"

#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

runtime::asio::awaitable<void> connectTCPCarrier(std::shared_ptr<TraversalSession>, std::string, std::uint16_t,
                                                 PairedLANPeerRequest::IdentityProvider, DirectNetworkPolicy) {
    throw PeerTLSFailure(PeerTLSError::unavailable);
    // Not reached, but it makes this a coroutine, so the failure surfaces on awaiting.
    co_return;
}

}  // namespace vantely
