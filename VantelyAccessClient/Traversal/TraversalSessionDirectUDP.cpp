#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

// Direct UDP work of the session: datagram intake, connectivity checks,
// hunting, NAT port prediction, STUN discovery and the mapping lease. Not
// built yet: the session runs on the relay and its QUIC generations travel
// inside relay bundles. The start already spawns each loop, so filling these
// in changes nothing around them.

namespace vantely {

namespace asio = runtime::asio;

asio::awaitable<void> TraversalSession::receiveDatagrams(TraversalDatagramIO, std::int64_t) { co_return; }
void TraversalSession::sendDatagram(ByteView, const TraversalEndpoint&, std::int64_t) {}
void TraversalSession::sendCheck(const TraversalEndpoint&, Instant) {}
asio::awaitable<void> TraversalSession::runChecks() { co_return; }
void TraversalSession::sendHunt(const TraversalEndpoint&, Instant) {}
asio::awaitable<void> TraversalSession::runHuntLoop() { co_return; }
void TraversalSession::startPrediction(const UUID&, const TraversalEndpoint&) {}
void TraversalSession::publishPrediction(const TraversalEndpoint&, const Binding&) {}
void TraversalSession::receivePrediction(const TraversalPredictionMessage&) {}
asio::awaitable<void> TraversalSession::runDiscovery() { co_return; }
asio::awaitable<void> TraversalSession::runMappingLease() { co_return; }
void TraversalSession::handleBindingResponse(ByteView, std::int64_t) {}
void TraversalSession::publishCandidates() {}

}  // namespace vantely
