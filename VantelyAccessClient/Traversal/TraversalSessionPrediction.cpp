#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

// NAT port prediction: a fresh auxiliary socket's public port plus the local
// NAT's stride, traded with the peer over the relay.

namespace vantely {

void TraversalSession::startPrediction(const UUID&, std::optional<TraversalEndpoint>) {}
void TraversalSession::publishPrediction(const TraversalEndpoint&, const Binding&) {}
void TraversalSession::receivePrediction(const TraversalPredictionMessage&) {}

}  // namespace vantely
