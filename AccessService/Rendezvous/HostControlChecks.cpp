/*
 * Decides whether a host's registration or heartbeat is acceptable, throwing on the first rule it
 * breaks and changing no state. Comparisons against the socket, the challenge or the opening
 * request come first, and the awaited admission through the directory comes last, so a malformed
 * message is refused before that step. A heartbeat is measured against the registration that
 * opened its lease, which the caller must keep and pass in together with the sequence it expects.
 */
#include "AccessService/Rendezvous/HostControlChecks.hpp"

#include <algorithm>
#include <set>

#include "AccessService/Rendezvous/RendezvousAdmission.hpp"
#include "Platform/Crypto/P256.hpp"

namespace vantely::service {
namespace {

/// Most candidates a heartbeat may publish (what a controller accepts).
constexpr std::size_t controlChecksMaximumCandidates = 8;

// The key comes from the request itself, so the proof must be signed by the same device that the
// request names.
void controlChecksVerifyProof(const HostControlRegistration& registration) {
    const PairingDevice& device = registration.request.payload.device;
    require(registration.proof.isSignedBy(device.publicKey, device.id), PairingError::invalidSignature);
}

// Refuses if the registration was not an `Open`, because only that operation gives a lease its id.
UUID controlChecksLease(const RendezvousRequest::Operation& operation) {
    if (const auto* open = std::get_if<RendezvousRequest::Open>(&operation)) return open->leaseID;
    fail(PairingError::invalidProof);
}

}  // namespace

asio::awaitable<void> admitControlRegistration(const ServiceDirectory& directory,
                                               const HostControlRegistration& registration, ByteView challengeNonce,
                                               std::uint32_t socketIndex, std::int64_t now) {
    const RendezvousRequest& request = registration.request.payload;
    bool registers = std::holds_alternative<RendezvousRequest::Open>(request.operation) ||
                     std::holds_alternative<RendezvousRequest::ObserveSource>(request.operation);
    require(registers, PairingError::invalidProof);
    // A route belonging to shard 3 is refused on the socket of index 2.
    require(request.route.shardIndex() == static_cast<int>(socketIndex), PairingError::invalidProof);
    checkDeviceSignature(registration.request);
    controlChecksVerifyProof(registration);
    const HostControlProof& proof = registration.proof.payload;
    // The sizes are compared first because std::equal reads as many nonce bytes as the challenge
    // has, and would run past a shorter nonce.
    require(proof.challenge.size() == challengeNonce.size() &&
                std::equal(proof.challenge.begin(), proof.challenge.end(), challengeNonce.begin()),
            PairingError::invalidProof);
    // Binds the proof to this very request: a proof signed for one request cannot accompany
    // another, even under the same challenge.
    require(proof.requestDigest == PairingCrypto::digest(request), PairingError::invalidProof);
    // The proof carries its own issue time, checked here apart from the request's.
    checkIssuedAt(proof.issuedAt, now);
    if (const auto* observe = std::get_if<RendezvousRequest::ObserveSource>(&request.operation))
        checkObservedPorts(*observe);
    co_await admitRequest(directory, registration.request, RendezvousParty::host, now);
}

asio::awaitable<void> admitHeartbeat(const ServiceDirectory& directory, const SignedPairing<RendezvousRequest>& heartbeat,
                                     const RendezvousRequest& registered, std::uint64_t expectedSequence,
                                     std::int64_t now) {
    const RendezvousRequest& request = heartbeat.payload;
    const auto* beat = std::get_if<RendezvousRequest::Heartbeat>(&request.operation);
    require(beat != nullptr, PairingError::invalidProof);
    // The key is compared as well as the id, so a heartbeat cannot switch keys in the middle of a
    // lease.
    require(request.route == registered.route && request.device.id == registered.device.id &&
                request.device.publicKey == registered.device.publicKey,
            PairingError::invalidProof);
    require(beat->leaseID == controlChecksLease(registered.operation) && beat->sequence == expectedSequence,
            PairingError::invalidProof);
    // Checked before the loop, which bounds the work done on the list.
    require(beat->candidates.size() <= controlChecksMaximumCandidates, PairingError::invalidProof);
    std::set<std::pair<std::string, std::uint16_t>> seen;
    for (const auto& candidate : beat->candidates) {
        // Emplacing reports false for a repeated pair. One address on ports 5000 and 5001 counts
        // as two candidates; the same port twice is refused.
        require(candidate.isPublic() && seen.emplace(candidate.address, candidate.port).second,
                PairingError::invalidProof);
    }
    co_await admitRequest(directory, heartbeat, RendezvousParty::host, now);
}

void checkObservedPorts(const RendezvousRequest::ObserveSource& observe) {
    require(!observe.ports.empty() && observe.ports.size() <= DirectSourceObservation::maximumPorts,
            PairingError::invalidProof);
    // The set folds repeats together, so ports 5000, 5000 and 6000 leave two entries against three
    // and are refused.
    std::set<std::uint16_t> distinct(observe.ports.begin(), observe.ports.end());
    require(distinct.size() == observe.ports.size(), PairingError::invalidProof);
    for (auto port : observe.ports) require(port >= DirectRouteCandidate::smallestEligiblePort, PairingError::invalidProof);
}

}  // namespace vantely::service
