/*
 * Turns a hello into one self-contained datagram, header first and canonical JSON after it, and
 * takes such a datagram apart again. The coroutine overload signs and then hands over to the
 * synchronous one, so both ways of framing pass the same size check.
 */
#include "VantelyAccessClient/Traversal/TraversalHelloDatagram.hpp"

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Traversal/TraversalControlHeader.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"

namespace vantely {

Bytes TraversalHelloDatagram::signedDatagram(const SignedPairing<TraversalHello>& signedHello) {
    Bytes json = PairingCrypto::canonicalJSON(signedHello);
    // The limit counts the JSON alone: 8192 bytes still pass and give 8197 with the header, the
    // largest datagram decodeSigned takes.
    require(json.size() <= maximumJSONLength, PairingError::capacity);
    Bytes datagram = traversal_control::header(kind);
    append(datagram, json);
    return datagram;
}

boost::asio::awaitable<Bytes> TraversalHelloDatagram::signedDatagram(TraversalHello hello, PairingSigner signer) {
    auto signing = signer.sign(std::move(hello));
    SignedPairing<TraversalHello> signedHello = co_await std::move(signing);
    co_return signedDatagram(signedHello);
}

SignedPairing<TraversalHello> TraversalHelloDatagram::decodeSigned(ByteView datagram) {
    // Both tests must pass before subspan below, whose offset may not lie beyond the end of the
    // datagram.
    require(datagram.size() <= maximumLength && traversal_control::hasHeader(datagram, kind),
            PairingError::invalidProof);
    return coding::decodeJSON<SignedPairing<TraversalHello>>(textOf(datagram.subspan(headerLength)),
                                                             maximumJSONLength);
}

}  // namespace vantely
