#pragma once

#include <string>

#include "Platform/Crypto/P256.hpp"
#include "Platform/Crypto/X25519.hpp"
#include "VantelyAccessClient/Traversal/TraversalHello.hpp"
#include "VantelyAccessClient/Traversal/TraversalHelloDatagram.hpp"
#include "VantelyAccessClient/Traversal/TraversalHelloAcceptance.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely::testing {

/// One end of a traversal session with real keys: its device, its
/// key-agreement key and its QUIC key.
struct TraversalEnd {
    RelayRole role;
    TestDevice device = TestDevice::make("Traversal end");
    crypto::X25519PrivateKey agreement = crypto::X25519PrivateKey::generate();
    Bytes quicKey = crypto::P256PrivateKey::generate().publicKey().uncompressed();

    TraversalHello hello(const UUID& sessionID) const {
        return TraversalHello{sessionID, role, quicKey, agreement.publicKey().rawRepresentation(),
                              {{"198.51.100.7", 40000}, {"2001:db8::2", 50000}}, 1};
    }

    Bytes datagram(TraversalHello hello) const {
        return TraversalHelloDatagram::signedDatagram(device.sign(std::move(hello)));
    }

    /// What this end expects of `peer`'s hello in session `sessionID`.
    TraversalHelloExpectation expecting(const TraversalEnd& peer, const UUID& sessionID,
                                        bool allowLoopback = false) const {
        return TraversalHelloExpectation{sessionID, role, peer.device.device, allowLoopback};
    }
};

/// A signed hello whose canonical JSON is exactly `length` bytes, padded
/// through a candidate address (the framing does not judge addresses).
inline SignedPairing<TraversalHello> signedHelloOfLength(const TraversalEnd& end, std::size_t length) {
    TraversalHello hello = end.hello(UUID::random());
    // A DER signature's length varies by a few bytes from one signing to the
    // next, so the padding measured under one signature may not fit the
    // next: sign again until the whole comes out at `length`.
    for (;;) {
        hello.candidates = {{"", 1}};
        std::size_t bare = PairingCrypto::canonicalJSON(end.device.sign(hello)).size();
        hello.candidates[0].address.assign(length - bare, 'a');
        auto signedHello = end.device.sign(hello);
        if (PairingCrypto::canonicalJSON(signedHello).size() == length) return signedHello;
    }
}

}  // namespace vantely::testing
