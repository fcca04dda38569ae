/*
 * Checks a peer's signed hello against what the session expects, then derives the packet
 * authentication from both ends' agreement keys. The signature comes first, the fields next and
 * the key agreement last, so a result is returned only after every step.
 */
#include "VantelyAccessClient/Traversal/TraversalHelloAcceptance.hpp"

#include "Platform/Coding/Codec.hpp"
#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"
#include "VantelyAccessClient/Traversal/TraversalHelloDatagram.hpp"

namespace vantely {
namespace {

constexpr std::size_t quicKeyLength = 65;

}  // namespace

AcceptedTraversalHello acceptTraversalHello(ByteView datagram, const TraversalHelloExpectation& expected,
                                            const crypto::X25519PrivateKey& agreement) {
    auto signedHello = TraversalHelloDatagram::decodeSigned(datagram);
    // Checked against the key and id the caller expects, before any field of the hello is used.
    signedHello.verify(expected.peer.publicKey, expected.peer.id);
    const TraversalHello& hello = signedHello.payload;
    require(hello.sessionID == expected.sessionID, PairingError::invalidProof);
    // `expected.role` is this side's own, so a hello carrying the same role, such as our own sent
    // back, is refused.
    require(hello.role != expected.role, PairingError::invalidProof);
    require(hello.quicKey.size() == quicKeyLength, PairingError::invalidProof);
    require(hello.agreementKey.size() == crypto::X25519PublicKey::rawLength, PairingError::invalidProof);
    require(isAcceptableCandidateList(hello.candidates, expected.allowLoopback), PairingError::invalidProof);
    // Parsed only to be checked: each QUIC generation is given the raw bytes.
    crypto::P256PublicKey::fromUncompressed(hello.quicKey);
    auto peerAgreementKey = crypto::X25519PublicKey::fromRaw(hello.agreementKey);
    Bytes sharedSecret = agreement.sharedSecret(peerAgreementKey);
    auto authentication = TraversalAuthentication::derive(sharedSecret, expected.sessionID, expected.role);
    // `hello` refers into `signedHello`, so the payload is moved out only after its last use.
    return AcceptedTraversalHello{std::move(signedHello.payload), std::move(authentication)};
}

}  // namespace vantely
