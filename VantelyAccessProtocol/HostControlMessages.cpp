/*
 * Reads the records a host receives on its control connection and on a probe, and builds its
 * signed registration. The control challenge is answered with a signed request plus a signed proof
 * over that request's digest and the challenge's nonce. The first event afterwards must be
 * `Ready`, which `acceptReady` turns into what the host may use; later events take a separate
 * reader that refuses `Ready`. Nothing is kept between calls, so the caller supplies the order,
 * the lease and the time.
 */
#include "VantelyAccessProtocol/HostControlMessages.hpp"

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessProtocol/TimeWindow.hpp"

namespace vantely {
namespace {

/// On the control connection records arrive only as data messages: text
/// messages are its keep-alive and never carry a record.
void requireDataMessage(const ControlSocketMessage& message, std::size_t maximumBytes, PairingError tooLarge) {
    // The kind is tested before the size, so an oversized text message gives `invalidProof`
    // whatever `tooLarge` says.
    require(message.kind == ControlSocketMessage::Kind::data, PairingError::invalidProof);
    require(message.payload.size() <= maximumBytes, tooLarge);
}

}  // namespace

RelayChallenge readHostControlChallenge(const ControlSocketMessage& message) {
    require(message.kind == ControlSocketMessage::Kind::data, PairingError::invalidProof);
    return readProbeChallenge(message);
}

// Accepts either message kind; `readHostControlChallenge` adds the data-only rule before it
// delegates here.
RelayChallenge readProbeChallenge(const ControlSocketMessage& message) {
    return RelayChallenge::read(message.payload, RelayChallenge::hostControlVersion);
}

HostControlProof makeHostControlProof(const RendezvousRequest& request, const RelayChallenge& challenge,
                                      std::int64_t now) {
    // The digest ties the proof to one request and the nonce to one challenge, so neither can be
    // swapped without a new signature.
    return HostControlProof{PairingCrypto::digest(request), challenge.nonce, now};
}

Bytes encodeHostControlRegistration(const HostControlRegistration& registration) {
    Bytes encoded = PairingCrypto::canonicalJSON(registration);
    // The limit applies to the encoded bytes, signatures included, so it can be tested only after
    // encoding.
    require(encoded.size() <= host_control::maximumRegistrationBytes, PairingError::capacity);
    return encoded;
}

// Parameters are taken by value so that the coroutine frame owns them across its suspensions.
boost::asio::awaitable<Bytes> signHostControlRegistration(PairingSigner signer, RendezvousRequest request,
                                                          RelayChallenge challenge, std::int64_t now) {
    // The proof hashes `request`, so it must be made before the request is moved into the signer.
    HostControlProof proof = makeHostControlProof(request, challenge, now);
    auto signedRequest = co_await signer.sign(std::move(request));
    auto signedProof = co_await signer.sign(std::move(proof));
    co_return encodeHostControlRegistration(HostControlRegistration{std::move(signedRequest), std::move(signedProof)});
}

HostControlEvent::Ready readFirstControlEvent(const ControlSocketMessage& message) {
    requireDataMessage(message, host_control::maximumFirstEventBytes, PairingError::invalidProof);
    auto event = coding::decodeJSON<HostControlEvent>(message.payload, host_control::maximumFirstEventBytes);
    const auto* ready = std::get_if<HostControlEvent::Ready>(&event.value);
    require(ready != nullptr, PairingError::invalidProof);
    return *ready;
}

ControlReadiness acceptReady(const HostControlEvent::Ready& ready, const UUID& heartbeatLease, std::int64_t now) {
    // The lease must be the one the heartbeat named. The subtraction below relies on `expiresAt`
    // having passed this test against the same `now`.
    if (ready.leaseID != heartbeatLease || !endsWithin(ready.expiresAt, now, host_control::maximumLeaseSeconds))
        throw PeerTLSFailure(PeerTLSError::closed);
    ControlReadiness readiness;
    // Kept as a duration, so later changes to the wall clock do not shift it: an expiry of 1060 at
    // now = 1000 gives 60 seconds.
    readiness.leaseRemaining = std::chrono::seconds(ready.expiresAt - now);
    // The port merely completes a candidate for the `isPublic` test and is then dropped. An
    // address that is not public is left out without failing the lease.
    if (ready.observedAddress &&
        DirectRouteCandidate{*ready.observedAddress, DirectRouteCandidate::smallestEligiblePort}.isPublic())
        readiness.observedAddress = ready.observedAddress;
    readiness.directIPv6 = ready.directIPv6 == true;
    readiness.sourceObservations = ready.sourceObservations == true;
    // Needs an exact match; another carrier version still yields a usable lease, just without
    // carrier support.
    readiness.carrierSupported = ready.carrierVersion == host_control::supportedCarrierVersion;
    return readiness;
}

HostControlEvent readLaterControlEvent(const ControlSocketMessage& message) {
    requireDataMessage(message, host_control::maximumEventBytes, PairingError::capacity);
    std::optional<HostControlEvent> event;
    try {
        // Malformed JSON is turned into `invalidProof` here, whereas `readFirstControlEvent` lets
        // the decoding error through.
        event = coding::decodeJSON<HostControlEvent>(message.payload, host_control::maximumEventBytes);
    } catch (const coding::DecodingError&) {
        fail(PairingError::invalidProof);
    }
    // `Ready` belongs to the start of the connection and `SourceObserved` to the probe, so neither
    // is accepted here.
    bool expected = !std::holds_alternative<HostControlEvent::Ready>(event->value) &&
                    !std::holds_alternative<HostControlEvent::SourceObserved>(event->value);
    require(expected, PairingError::invalidProof);
    return std::move(*event);
}

void checkPublished(const HostPresence& presence, const std::optional<RendezvousRequest>& awaitingHeartbeat,
                    const UUID& lease) {
    // A publication that arrives while no heartbeat is awaited is refused, and this test also
    // guards the dereference below.
    require(awaitingHeartbeat.has_value() && presence.leaseID == lease, PairingError::invalidProof);
    // The awaited request is held unsigned, so the comparison uses the payload inside the signed
    // one.
    require(PairingCrypto::digest(presence.request.payload) == PairingCrypto::digest(*awaitingHeartbeat),
            PairingError::invalidProof);
}

DirectSourceObservation readProbeObservation(const ControlSocketMessage& message,
                                             const SignedPairing<RendezvousRequest>& registered, std::int64_t now) {
    require(message.payload.size() <= host_control::maximumProbeMessageBytes, PairingError::invalidProof);
    auto event = coding::decodeJSON<HostControlEvent>(message.payload, host_control::maximumProbeMessageBytes);
    auto* observed = std::get_if<HostControlEvent::SourceObserved>(&event.value);
    require(observed != nullptr, PairingError::invalidProof);
    DirectSourceObservation& observation = observed->value;
    // Compares the whole signed request, signature included, so the observation must answer this
    // very registration.
    require(coding::canonicalJSON(observation.request) == coding::canonicalJSON(registered),
            PairingError::invalidProof);
    require(endsWithin(observation.expiresAt, now, DirectSourceObservation::maximumAgeSeconds),
            PairingError::invalidProof);
    // `observation` refers into the local event; without the move, returning it would copy.
    return std::move(observation);
}

}  // namespace vantely
