/*
 * Checks what a device receives on its way onto a relay socket and builds its answer. A controller
 * first holds the allocation against the request it sent. The socket's challenge is then read, the
 * join returns its nonce together with the allocation's ticket, and the ready message is checked
 * against that same allocation. Received text passes a size bound, then decoding, then value
 * checks, and a broken rule throws.
 */
#include "VantelyAccessProtocol/RelayMessages.hpp"

#include <ostream>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/TimeWindow.hpp"

namespace vantely {
namespace {

/// An empty message is left to the decoder: its error passes on like that of
/// any other text that is not JSON.
void requireBoundedMessage(std::string_view message, std::size_t maximumBytes) {
    require(message.size() <= maximumBytes, PairingError::invalidProof);
}

}  // namespace

bool RelayAllocation::servesShardOf(const AccessRoute& route) const {
    // The range test must come first because division truncates toward zero: shard -1 would give
    // -1 / 4 = 0 and match service shard 0. Within the range, shard 13 gives 13 / 4 = 3.
    return relayShard >= 0 && relayShard < relayShardCount &&
           relayShard / (relayShardCount / AccessRoute::shardCount) == route.shardIndex();
}

std::ostream& operator<<(std::ostream& out, const RelayAllocation&) { return out << "RelayAllocation(<redacted>)"; }

void checkRelayAllocation(const RelayAllocation& allocation, const RelayAllocationRequest& requested,
                          std::int64_t now) {
    require(allocation.role == RelayRole::controller && allocation.sessionID == requested.sessionID &&
                allocation.ticket.size() == RelayAllocation::ticketSize && allocation.servesShardOf(requested.route),
            PairingError::invalidProof);
    require(endsWithin(allocation.expiresAt, now, RelayAllocation::maximumAllocationSeconds),
            PairingError::invalidProof);
    // The service must echo the very request it was sent.
    require(allocation.request.payload.route == requested.route &&
                PairingCrypto::digest(allocation.request.payload) == PairingCrypto::digest(requested.connect),
            PairingError::invalidProof);
    const HostPresence& presence = allocation.presence;
    const RendezvousRequest& heartbeat = presence.request.payload;
    // The expected key and id come from the caller's request, not from the presence itself.
    // Checking the signature first means the fields compared next are ones that this host signed.
    require(presence.request.isSignedBy(requested.host.publicKey, requested.host.id), PairingError::invalidProof);
    require(heartbeat.route == requested.route && heartbeat.device.id == requested.host.id &&
                heartbeat.device.publicKey == requested.host.publicKey,
            PairingError::invalidProof);
    require(endsWithin(presence.expiresAt, now, RelayAllocation::maximumPresenceSeconds), PairingError::invalidProof);
}

void RelayChallenge::check(std::int64_t expectedVersion) const {
    require(version == expectedVersion && nonce.size() == nonceSize, PairingError::invalidProof);
}

RelayChallenge RelayChallenge::read(std::string_view message, std::int64_t expectedVersion) {
    requireBoundedMessage(message, maximumMessageBytes);
    auto challenge = coding::decodeJSON<RelayChallenge>(message, maximumMessageBytes);
    challenge.check(expectedVersion);
    return challenge;
}

RelayJoin RelayJoin::answering(const RelayAllocation& allocation, const RelayChallenge& challenge, std::int64_t now,
                               bool reattaching) {
    // Insists on the relay socket version, so a challenge already accepted under the host control
    // version still cannot be answered with a join.
    challenge.check(RelayChallenge::relaySocketVersion);
    require(allocation.ticket.size() == RelayAllocation::ticketSize, PairingError::invalidProof);
    return RelayJoin{allocation.sessionID,
                     allocation.role,
                     allocation.ticket,
                     challenge.nonce,
                     now,
                     reattaching ? std::optional<bool>(true) : std::nullopt};
}

std::ostream& operator<<(std::ostream& out, const RelayJoin&) { return out << "RelayJoin(<redacted>)"; }

void RelayReady::check(const RelayAllocation& allocation, bool reattaching) const {
    // The cast keeps the comparison signed, as the received count may be negative.
    require(sessionID == allocation.sessionID && windowChunks == static_cast<std::int64_t>(relay_frame::windowChunks),
            PairingError::invalidProof);
    // Epoch 0 passes on a first attachment but fails on a re-attachment; 3 passes on both, and
    // 10001 or a missing epoch fails on both. Without carrier version 1, a received epoch is not
    // examined.
    if (allocation.carrierVersion == 1) {
        require(carrierEpoch.has_value() && *carrierEpoch <= maximumCarrierEpoch, PairingError::invalidProof);
        require(!reattaching || *carrierEpoch != 0, PairingError::invalidProof);
    }
    // Only carrier version 1 has epochs to resume.
    require(!reattaching || allocation.carrierVersion == 1, PairingError::invalidProof);
}

RelayReady RelayReady::read(std::string_view message, const RelayAllocation& allocation, bool reattaching) {
    requireBoundedMessage(message, maximumMessageBytes);
    auto ready = coding::decodeJSON<RelayReady>(message, maximumMessageBytes);
    ready.check(allocation, reattaching);
    return ready;
}

}  // namespace vantely
