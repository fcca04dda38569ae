#pragma once

#include <chrono>
#include <ostream>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Net/TLSParameters.hpp"

// A device's TLS identity, made in memory from its P-256 signing key: a
// self-signed certificate built byte for byte (subject "Vantely Link
// device", valid from a day before to seven days after `now`) and the key.
// Peers accept it by the key alone, never by the certificate's names or dates.

namespace vantely {

class PeerTLSIdentity {
public:
    /// Throws PeerTLSFailure(identityUnavailable) when the TLS stack cannot
    /// pair the certificate with the key; a signing failure passes on.
    explicit PeerTLSIdentity(const crypto::P256PrivateKey& signingKey,
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    /// The 65-byte uncompressed public key.
    const Bytes& publicKey() const { return publicKey_; }
    /// The certificate, DER.
    const Bytes& certificate() const { return credentials_.certificate; }
    /// Certificate and private key for a TLS stack.
    const net::TLSCredentials& credentials() const { return credentials_; }

private:
    Bytes publicKey_;
    net::TLSCredentials credentials_;
};

/// Always "PeerTLSIdentity(<redacted>)".
std::ostream& operator<<(std::ostream& out, const PeerTLSIdentity&);

}  // namespace vantely
