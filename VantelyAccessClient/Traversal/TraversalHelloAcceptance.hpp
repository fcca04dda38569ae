#pragma once

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Crypto/X25519.hpp"
#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"
#include "VantelyAccessClient/Traversal/TraversalHello.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"

// How a traversal session takes its peer's hello: read, verified, checked
// against the session, and turned into the session's packet keys.

namespace vantely {

/// What one end of a session expects of its peer's hello.
struct TraversalHelloExpectation {
    UUID sessionID;
    /// This side's role; the peer's must differ.
    RelayRole role = RelayRole::host;
    /// The paired device whose signature the hello must carry.
    PairingDevice peer;
    /// Whether loopback candidates are acceptable.
    bool allowLoopback = false;
};

/// A peer hello that passed every check, and the packet keys it yields.
struct AcceptedTraversalHello {
    TraversalHello hello;
    TraversalAuthentication authentication;
};

/// Reads `datagram` (TraversalHelloDatagram::decodeSigned, whose errors pass
/// on), verifies its signature for `expected.peer` (PairingError::
/// invalidSignature), then requires the session's identifier, the other
/// role, a 65-byte QUIC key, a 32-byte agreement key and an acceptable
/// candidate list (else PairingError::invalidProof). The QUIC key must then
/// parse as a P-256 key (crypto::KeyParsingError passes on); the agreement
/// with `agreement` (crypto::KeyAgreementError passes on) keys the packets.
/// The caller stores normalizedCandidates of the hello's candidates.
AcceptedTraversalHello acceptTraversalHello(ByteView datagram, const TraversalHelloExpectation& expected,
                                            const crypto::X25519PrivateKey& agreement);

}  // namespace vantely
