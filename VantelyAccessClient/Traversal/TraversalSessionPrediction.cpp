#include <algorithm>
#include <chrono>

#include "Platform/Net/AddressRules.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

// NAT port prediction: a fresh auxiliary socket's public port plus the local
// NAT's stride, traded with the peer over the relay. The host offers, the
// controller answers; each then checks the other's predicted endpoint from
// its prediction socket. Every guard fails silently except a peer's message
// that no sound peer sends.

namespace vantely {

namespace {

using namespace std::chrono_literals;

/// The prediction's first check is due at once.
constexpr TraversalSession::Duration predictionCheckBacklog = 1s;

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
    if (prediction) return;
    // The STUN answer must name an IPv4 mapping to predict from.
    auto server = std::find_if(stunServers.begin(), stunServers.end(),
                               [](const TraversalEndpoint& candidate) { return isIPv4Literal(candidate.address); });
    if (server == stunServers.end()) return;
    const std::int64_t index = nextSocket++;
    if (!openAuxiliarySocket(index)) return;

    const Instant started = now();
    Bytes token = makeTransactionID();
    prediction = Prediction{.round = round,
                            .socket = index,
                            .started = started,
                            .token = token,
                            .server = *server,
                            .endpoint = std::nullopt,
                            .peer = std::move(peerEndpoint),
                            .checked = started - predictionCheckBacklog,
                            .retries = 0};
    bindings.insert_or_assign(token, Binding{.server = *server,
                                             .sent = started,
                                             .order = 0,
                                             .round = bindingRound,
                                             .socket = index,
                                             .prediction = round});
    sendDatagram(STUNBinding::request(token), *server, index);
    ++metrics.bindingRequests;
}

void TraversalSession::publishPrediction(const TraversalEndpoint& mappedEndpoint, const Binding& binding) {
    if (!prediction || binding.prediction != prediction->round || binding.socket != prediction->socket) return;
    auto stride = localNAT.portStride();
    if (!stride || !isIPv4Literal(mappedEndpoint.address)) return;
    const int predictedPort = static_cast<int>(mappedEndpoint.port) + *stride;
    if (predictedPort < TraversalNATProfile::lowestPredictedPort || predictedPort > 65535) return;
    if (!authentication) return;

    prediction->endpoint = TraversalEndpoint{mappedEndpoint.address, static_cast<std::uint16_t>(predictedPort)};
    ++predictionSequence;
    TraversalPredictionMessage message{.sequence = predictionSequence,
                                       .round = prediction->round,
                                       .phase = predictionPhaseOf(role),
                                       .endpoint = *prediction->endpoint};
    predictionMessage = authentication->seal(PacketType::predictionMessage, PairingCrypto::canonicalJSON(message));
    signals.signal();
    if (prediction->peer) sendCheck(TraversalPath{*prediction->peer, prediction->socket}, now());
}

void TraversalSession::receivePrediction(const TraversalPredictionMessage& message) {
    require(isAcceptablePrediction(message.endpoint), PairingError::invalidProof);
    if (message.sequence <= remotePredictionSequence) return;
    remotePredictionSequence = message.sequence;

    // Only an address the peer's own STUN answers showed is worth a socket.
    bool sampled = std::any_of(remoteNAT.samples.begin(), remoteNAT.samples.end(), [&](const TraversalEndpoint& sample) {
        return sample.address == message.endpoint.address;
    });
    if (!sampled) return;
    if (!directAvailable || paths.selected || !localNAT.portStride() || !remoteNAT.portStride()) return;

    // The phase follows the sender's role, so it must be the other role's.
    require(message.phase != predictionPhaseOf(role), PairingError::invalidProof);
    if (role == RelayRole::controller) {
        startPrediction(message.round, message.endpoint);
        return;
    }
    if (!prediction || prediction->round != message.round || !prediction->endpoint) return;
    prediction->peer = message.endpoint;
    sendCheck(TraversalPath{message.endpoint, prediction->socket}, now());
}

}  // namespace vantely
