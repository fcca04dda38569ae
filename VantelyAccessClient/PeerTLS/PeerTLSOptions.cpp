#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"

#include "Platform/Crypto/CertificateKey.hpp"
#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

/// Our own certificates are under 400 bytes; this bounds what a peer makes us parse.
constexpr std::size_t largestPeerCertificate = 2048;

}  // namespace

std::shared_ptr<net::TLSParameters> PeerTLSOptions::parameters(const PeerTLSIdentity& identity,
                                                               std::string applicationProtocol,
                                                               PeerKeyPredicate peerKey) {
    // No chain is evaluated: the peer is whoever holds the key the caller accepts.
    net::PeerChainCheck check = [peerKey = std::move(peerKey)](const std::vector<Bytes>& chain) {
        auto key = peerSigningKey(chain);
        return key && peerKey(*key);
    };
    try {
        return net::TLSParameters::make(identity.credentials(), std::move(applicationProtocol), std::move(check));
    } catch (const net::TLSParametersError&) {
        throw PeerTLSFailure(PeerTLSError::identityUnavailable);
    }
}

std::optional<Bytes> PeerTLSOptions::peerSigningKey(const std::vector<Bytes>& chain) {
    // One self-signed certificate; an issuer certificate beside it is refused.
    if (chain.size() != 1 || chain.front().size() > largestPeerCertificate) return std::nullopt;
    auto key = crypto::certificateP256Key(chain.front());
    if (!key) return std::nullopt;
    try {
        crypto::P256PublicKey::fromUncompressed(*key);
    } catch (const crypto::KeyParsingError&) {
        return std::nullopt;
    }
    return key;
}

}  // namespace vantely
