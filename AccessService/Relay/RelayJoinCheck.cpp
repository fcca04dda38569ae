#include "AccessService/Relay/RelayJoinCheck.hpp"

#include "Platform/Crypto/Hashing.hpp"
#include "Platform/Crypto/KeyErrors.hpp"

namespace vantely::service {
namespace {

bool relayJoinSignatureVerifies(const SignedPairing<RelayJoin>& join, const PairingDevice& device) {
    try {
        join.verify(device.publicKey, device.id);
        return true;
    } catch (const PairingFailure&) {
    } catch (const crypto::KeyParsingError&) {
    } catch (const crypto::SignatureParsingError&) {
    }
    return false;
}

}  // namespace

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
    if (static_cast<std::int64_t>(shardIndex) != grant.relayShard) return false;
    return relayJoinSignatureVerifies(join, relayDeviceOf(grant, payload.role));
}

}  // namespace vantely::service
