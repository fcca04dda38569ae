#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"

namespace vantely {

/// The local signing identity. The owner of the private key builds it; every
/// component that sends signed messages holds one.
struct PairingSigner {
    /// This device's record; its id becomes the envelope's signer.
    std::function<boost::asio::awaitable<PairingDevice>()> identity;
    /// DER ECDSA P-256/SHA-256 signature of the given bytes.
    std::function<boost::asio::awaitable<Bytes>(Bytes)> signBytes;

    /// Signs `payload`; fails with whatever `identity` or `signBytes` fails with.
    /// Neither the device record nor the returned signature is checked here.
    template <PairingPayload P>
    boost::asio::awaitable<SignedPairing<P>> sign(P payload) const {
        PairingDevice device = co_await identity();
        Bytes transcript = PairingCrypto::transcript(payload, device.id);
        Bytes signature = co_await signBytes(std::move(transcript));
        co_return SignedPairing<P>{std::move(payload), device.id, std::move(signature)};
    }

    /// A signer over a key held in memory.
    static PairingSigner local(PairingDevice device, crypto::P256PrivateKey key);
};

}  // namespace vantely
