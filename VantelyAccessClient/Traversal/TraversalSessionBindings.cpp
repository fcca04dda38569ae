#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

// STUN binding answers (reflexive candidates and the local NAT's samples)
// and the candidate update that tells the peer where to reach this side.

namespace vantely {

void TraversalSession::handleBindingResponse(const TraversalDatagramSocket::Datagram&, std::int64_t) {}
void TraversalSession::publishCandidates() {}

}  // namespace vantely
