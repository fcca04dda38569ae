/*
 * Compares the signer's answer, the expected device and the TLS key, and completes quietly only
 * when all three agree.
 */
#include "VantelyAccessClient/PeerTLS/SigningIdentityCheck.hpp"

#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

runtime::asio::awaitable<void> requireSigningIdentity(PairingSigner signer, PairingDevice expected,
                                                      PeerTLSIdentity tlsIdentity) {
    auto asking = signer.identity();
    PairingDevice signing = co_await std::move(asking);
    // The TLS key is compared with the signer's, which already equals the expected one.
    bool matches = signing.id == expected.id && signing.publicKey == expected.publicKey &&
                   tlsIdentity.publicKey() == signing.publicKey;
    if (!matches) throw PeerTLSFailure(PeerTLSError::authenticationFailed);
}

}  // namespace vantely
