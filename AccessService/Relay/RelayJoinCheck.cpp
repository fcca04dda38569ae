/*
 * Checks a join against its grant, plain comparisons first and the signature last, using the
 * ticket and device of the role the join claims.
 */
#include "AccessService/Relay/RelayJoinCheck.hpp"

#include "Platform/Crypto/Hashing.hpp"

namespace vantely::service {
// The reference points into `grant`, so it must not outlive it.
const PairingDevice& relayDeviceOf(const RelaySessionGrant& grant, RelayRole role) {
    return role == RelayRole::host ? grant.host : grant.controller;
}

bool relayJoinProvesGrant(const SignedPairing<RelayJoin>& join, const RelaySessionGrant& grant, ByteView challenge,
                          std::uint32_t shardIndex) {
    const RelayJoin& payload = join.payload;
    if (payload.sessionID != grant.sessionID) return false;
    const Bytes& ticket = payload.role == RelayRole::host ? grant.hostTicket : grant.controllerTicket;
    // Both comparisons run in full whatever the first answers.
    const bool ticketMatches = crypto::constantTimeEqual(payload.ticket, ticket);
    const bool challengeMatches = crypto::constantTimeEqual(payload.challenge, challenge);
    if (!ticketMatches || !challengeMatches) return false;
    // Widened to signed 64 bits before comparing, so a negative shard in the grant matches no
    // path.
    if (static_cast<std::int64_t>(shardIndex) != grant.relayShard) return false;
    const PairingDevice& device = relayDeviceOf(grant, payload.role);
    return join.isSignedBy(device.publicKey, device.id);
}

}  // namespace vantely::service
