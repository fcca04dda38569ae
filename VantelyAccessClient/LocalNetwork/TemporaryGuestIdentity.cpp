/*
 * Generates one key and builds the device record, the TLS identity and the signer from it, so all
 * three stand for the same guest.
 */
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestIdentity.hpp"

namespace vantely {

TemporaryGuestIdentity TemporaryGuestIdentity::make(const std::string& name, PairingDevice::Kind kind) {
    auto key = crypto::P256PrivateKey::generateCompactRepresentable();
    PairingDevice device{UUID::random(), name.empty() ? std::string(defaultName) : name, kind,
                         key.publicKey().uncompressed()};
    PeerTLSIdentity tlsIdentity(key);
    // Needs device before the return moves it.
    auto signer = PairingSigner::local(device, key);
    return {std::move(device), std::move(signer), std::move(tlsIdentity)};
}

}  // namespace vantely
