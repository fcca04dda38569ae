#pragma once

#include <chrono>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Crypto/P256.hpp"

// The self-signed X.509 v3 certificate a device presents on its TLS channels
// (RFC 5280), assembled byte for byte: a random serial, subject and issuer
// "Vantely Link device", valid from one day before to seven days after `now`,
// the signing key's P-256 point, basicConstraints (not a CA) and keyUsage
// digitalSignature (both critical), extKeyUsage serverAuth and clientAuth,
// ECDSA with SHA-256 by the same key.

namespace vantely {

/// The certificate, DER. `publicKey` is `signingKey`'s 65-byte uncompressed
/// point. A signing failure passes on unchanged.
Bytes makePeerTLSCertificate(const crypto::P256PrivateKey& signingKey, ByteView publicKey,
                             std::chrono::system_clock::time_point now);

}  // namespace vantely
