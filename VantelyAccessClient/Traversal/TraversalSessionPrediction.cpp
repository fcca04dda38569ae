#include <algorithm>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Net/AddressRules.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

// NAT port prediction: a fresh auxiliary socket's public port plus the local
// NAT's stride, traded with the peer over the relay. The host offers, the
// controller answers; each then checks the other's predicted endpoint from
// its prediction socket. Every guard fails silently except a peer's message
// that no sound peer sends.

namespace vantely {

namespace {

bool isIPv4Literal(const std::string& address) { return addressFamilyOfLiteral(address) == 4; }

/// A predicted endpoint the peer may announce: a port outside the reserved
/// range and a public-looking address literal of either family.
bool isAcceptablePrediction(const TraversalEndpoint& endpoint) {
    return endpoint.port >= TraversalNATProfile::lowestPredictedPort &&
           isAcceptableCandidate(endpoint, /*allowLoopback=*/false);
}

TraversalPredictionMessage::Phase predictionPhaseOf(RelayRole role) {
    return role == RelayRole::host ? TraversalPredictionMessage::Phase::offer
                                   : TraversalPredictionMessage::Phase::answer;
}

}  // namespace

void TraversalSession::startPrediction(const UUID& round, std::optional<TraversalEndpoint> peerEndpoint) {
    auto& s = state();
    if (s.prediction) return;
    // The STUN answer must name an IPv4 mapping to predict from.
    auto server = std::find_if(s.stunServers.begin(), s.stunServers.end(),
                               [](const TraversalEndpoint& candidate) { return isIPv4Literal(candidate.address); });
    if (server == s.stunServers.end()) return;
    const std::int64_t index = s.nextSocket++;
    if (!openAuxiliarySocket(index)) return;

    const Instant started = now();
    Bytes token = makeTransactionID();
    s.prediction = Prediction{.round = round,
                              .socket = index,
                              .started = started,
                              .token = token,
                              .server = *server,
                              .endpoint = std::nullopt,
                              .peer = std::move(peerEndpoint),
                              .checked = started - TraversalTimings::predictionCheckBacklog,
                              .retries = 0};
    s.bindings.insert_or_assign(token, Binding{.server = *server,
                                               .sent = started,
                                               .order = 0,
                                               .round = s.bindingRound,
                                               .socket = index,
                                               .prediction = round});
    sendDatagram(STUNBinding::request(token), *server, index);
    ++s.metrics.bindingRequests;
}

void TraversalSession::publishPrediction(const TraversalEndpoint& mappedEndpoint, const Binding& binding) {
    auto& s = state();
    if (!s.prediction || binding.prediction != s.prediction->round || binding.socket != s.prediction->socket) return;
    auto stride = s.localNAT.portStride();
    if (!stride || !isIPv4Literal(mappedEndpoint.address)) return;
    const int predictedPort = static_cast<int>(mappedEndpoint.port) + *stride;
    if (predictedPort < TraversalNATProfile::lowestPredictedPort || predictedPort > 65535) return;
    if (!s.authentication) return;

    s.prediction->endpoint = TraversalEndpoint{mappedEndpoint.address, static_cast<std::uint16_t>(predictedPort)};
    ++s.predictionSequence;
    TraversalPredictionMessage message{.sequence = s.predictionSequence,
                                       .round = s.prediction->round,
                                       .phase = predictionPhaseOf(role),
                                       .endpoint = *s.prediction->endpoint};
    s.predictionMessage = s.authentication->seal(PacketType::predictionMessage, PairingCrypto::canonicalJSON(message));
    s.signals.signal();
    if (s.prediction->peer) sendCheck(TraversalPath{*s.prediction->peer, s.prediction->socket}, now());
}

void TraversalSession::receivePrediction(const TraversalPredictionMessage& message) {
    auto& s = state();
    require(isAcceptablePrediction(message.endpoint), PairingError::invalidProof);
    if (message.sequence <= s.remotePredictionSequence) return;
    s.remotePredictionSequence = message.sequence;

    // Only an address the peer's own STUN answers showed is worth a socket.
    bool sampled =
        std::any_of(s.remoteNAT.samples.begin(), s.remoteNAT.samples.end(),
                    [&](const TraversalEndpoint& sample) { return sample.address == message.endpoint.address; });
    if (!sampled) return;
    if (!s.directAvailable || s.paths.selected || !s.localNAT.portStride() || !s.remoteNAT.portStride()) return;

    // The phase follows the sender's role, so it must be the other role's.
    require(message.phase != predictionPhaseOf(role), PairingError::invalidProof);
    if (role == RelayRole::controller) {
        startPrediction(message.round, message.endpoint);
        return;
    }
    if (!s.prediction || s.prediction->round != message.round || !s.prediction->endpoint) return;
    s.prediction->peer = message.endpoint;
    sendCheck(TraversalPath{message.endpoint, s.prediction->socket}, now());
}

}  // namespace vantely
