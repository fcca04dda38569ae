#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachment.hpp"

// The proofs of the attachment exchange. Both ends prove the same three
// things: they hold the session's packet keys (the proof and answer are
// sealed with them), the proof was made inside this very TLS connection (it
// carries 32 bytes exported from it), and it is fresh (it covers the host's
// challenge and a TCP epoch that only grows). The session keeps its epoch and
// decides, before and after these checks, whether it still runs; these
// functions only judge the messages.

namespace vantely::TraversalTCPAttachment {

inline constexpr std::size_t challengeLength = 32;
inline constexpr std::string_view exporterLabel = "EXPORTER-vantely-stream-carrier-v1";
inline constexpr std::uint8_t proofType = 11;
inline constexpr std::uint8_t answerType = 12;
/// The largest proof or answer packet that is opened.
inline constexpr std::size_t maximumProofPacketLength = 8192;
/// Epochs stay below 2^53, so that every JSON reader takes them exactly.
inline constexpr std::uint64_t epochLimit = std::uint64_t(1) << 53;

/// What the host's session knows when it judges a request.
struct HostSessionView {
    UUID sessionID;
    /// The epoch of the newest connection it accepted.
    std::uint64_t currentEpoch = 0;
    /// The paired peer's 65-byte signing key.
    Bytes peerKey;
    TraversalAuthentication authentication;
};

/// Step 1, host: 32 bytes from the system's random source.
Bytes makeChallenge();

/// The payload of proof and answer: the proof context, then the 32 bytes
/// `connection` exports under exporterLabel with that context.
Bytes proofPayload(PeerTLSConnection& connection, const UUID& sessionID, std::uint64_t epoch, ByteView challenge);

/// Step 2, controller: the request for `epoch` (the session's next TCP
/// epoch), given the host's challenge message. PairingError::invalidProof
/// unless the challenge has 32 bytes.
Request makeRequest(PeerTLSConnection& connection, const TraversalAuthentication& authentication, const UUID& sessionID,
                    std::uint64_t epoch, ByteView challenge);

/// Step 3, host: judges the request read from `connection` after
/// `challenge` was sent, in this order: the session is `session`'s, the epoch
/// is above the current one and below 2^53, the TLS peer is the paired peer,
/// and the proof opens as type 11 with the payload this end computes. Any
/// failure is PairingError::invalidProof. Returns the answer packet (type 12,
/// the same payload, sealed by the host).
Bytes answerRequest(PeerTLSConnection& connection, const Request& request, ByteView challenge,
                    const HostSessionView& session);

/// Step 4, controller: PairingError::invalidProof unless `answer` opens as
/// type 12 with the payload of the proof it sent.
void checkAnswer(PeerTLSConnection& connection, ByteView answer, const TraversalAuthentication& authentication,
                 const UUID& sessionID, std::uint64_t epoch, ByteView challenge);

}  // namespace vantely::TraversalTCPAttachment
