/*
 * Builds and judges the sealed messages by which both ends of a TLS connection show that they
 * share a session. Each end computes the payload for itself from the session, the epoch, the
 * challenge and its own side of the connection, then compares it with what the other end sealed.
 * The controller makes a request, the host judges it and answers, and the controller checks the
 * answer; the packet type tells the two directions apart.
 */
#include "VantelyAccessClient/Traversal/TraversalTCPAttachmentProof.hpp"

#include <algorithm>

#include "Platform/Core/Random.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely::TraversalTCPAttachment {

namespace {

/// Whether `packet` opens under `authentication` as `type` carrying exactly `payload`.
bool opensAs(const TraversalAuthentication& authentication, ByteView packet, std::uint8_t type, const Bytes& payload) {
    // An empty result means that the packet did not open. The comparison takes both end iterators,
    // so a payload that is merely a prefix of the expected one fails too.
    auto opened = authentication.openView(packet, maximumProofPacketLength);
    return opened && opened->type == type &&
           std::equal(opened->payload.begin(), opened->payload.end(), payload.begin(), payload.end());
}

}  // namespace

Bytes makeChallenge() { return randomBytes(challengeLength); }

// The export takes the context alone, so it must run before the keying bytes are appended. With a
// 32-byte challenge the payload has 36 + 8 + 32 + 32 = 108 bytes.
Bytes proofPayload(PeerTLSConnection& connection, const UUID& sessionID, std::uint64_t epoch, ByteView challenge) {
    Bytes payload = proofContext(sessionID, epoch, challenge);
    Bytes keying = connection.exportKeyingMaterial(exporterLabel, payload);
    payload.insert(payload.end(), keying.begin(), keying.end());
    return payload;
}

Request makeRequest(PeerTLSConnection& connection, const TraversalAuthentication& authentication, const UUID& sessionID,
                    std::uint64_t epoch, ByteView challenge) {
    // The challenge comes from the other end, so its length is checked before anything is sealed
    // over it.
    require(challenge.size() == challengeLength, PairingError::invalidProof);
    Bytes proof = authentication.seal(proofType, proofPayload(connection, sessionID, epoch, challenge));
    return Request{sessionID, epoch, std::move(proof)};
}

Bytes answerRequest(PeerTLSConnection& connection, const Request& request, ByteView challenge,
                    const HostSessionView& session) {
    require(request.sessionID == session.sessionID, PairingError::invalidProof);
    // Strictly above: with a current epoch of 5, a request for 5 is refused and one for 6 passes,
    // so an accepted epoch cannot be used twice.
    require(request.epoch > session.currentEpoch && request.epoch < epochLimit, PairingError::invalidProof);
    require(connection.peerPublicKey() == session.peerKey, PairingError::invalidProof);
    Bytes payload = proofPayload(connection, request.sessionID, request.epoch, challenge);
    require(opensAs(session.authentication, request.proof, proofType, payload), PairingError::invalidProof);
    // Seals the payload computed here, not bytes taken from the request. The different type keeps
    // the controller's own proof from passing as the host's answer.
    return session.authentication.seal(answerType, payload);
}

// Needs the same connection, epoch and challenge as the request did, because the payload is
// computed anew; any difference makes the comparison fail.
void checkAnswer(PeerTLSConnection& connection, ByteView answer, const TraversalAuthentication& authentication,
                 const UUID& sessionID, std::uint64_t epoch, ByteView challenge) {
    Bytes payload = proofPayload(connection, sessionID, epoch, challenge);
    require(opensAs(authentication, answer, answerType, payload), PairingError::invalidProof);
}

}  // namespace vantely::TraversalTCPAttachment
