#pragma once

#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Crypto/P256.hpp"

// What the TLS layers between devices need of an X.509 certificate: its
// P-256 key, and whether it pairs with a private key. Peers are pinned by the
// key alone, so nothing here judges names, dates, extensions or signatures.

namespace vantely::crypto {

/// The P-256 public key of one DER certificate as 65 uncompressed bytes
/// (0x04 ‖ X ‖ Y), also when the certificate stores the point compressed
/// (or in the hybrid form).
/// Nothing for another key type or curve, for bytes that are not exactly one
/// certificate (trailing bytes included), or for a point off the curve.
/// Callers bound `der` first: it is parsed whole.
std::optional<Bytes> certificateP256Key(ByteView der);

/// Whether `key` is the private half of the DER certificate's key: what a TLS
/// stack checks before it presents the certificate. False for a certificate
/// that does not parse.
bool certificatePairsWith(ByteView der, const P256PrivateKey& key);

}  // namespace vantely::crypto
