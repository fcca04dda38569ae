#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"

#include "Platform/Crypto/CertificateKey.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSCertificate.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

/// The TLS stack's view of the identity: the private key imported from its
/// raw scalar and the certificate parsed from its DER bytes must pair up, or
/// no TLS end could present them.
void requirePairing(const net::TLSCredentials& credentials) {
    try {
        auto imported = crypto::P256PrivateKey::fromRaw(credentials.privateKey);
        if (crypto::certificatePairsWith(credentials.certificate, imported)) return;
    } catch (const std::runtime_error&) {
        // An import OpenSSL refuses; reported as the unusable identity it is.
    }
    throw PeerTLSFailure(PeerTLSError::identityUnavailable);
}

}  // namespace

PeerTLSIdentity::PeerTLSIdentity(const crypto::P256PrivateKey& signingKey, std::chrono::system_clock::time_point now)
    : publicKey_(signingKey.publicKey().uncompressed()) {
    credentials_.certificate = makePeerTLSCertificate(signingKey, publicKey_, now);
    credentials_.privateKey = signingKey.rawRepresentation();
    requirePairing(credentials_);
}

std::ostream& operator<<(std::ostream& out, const PeerTLSIdentity&) { return out << "PeerTLSIdentity(<redacted>)"; }

}  // namespace vantely
