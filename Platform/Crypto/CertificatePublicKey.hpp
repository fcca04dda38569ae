#pragma once

#include <cstddef>
#include <optional>

#include "Platform/Core/Bytes.hpp"

namespace vantely::crypto {

/// The public key found in a certificate.
struct CertificatePublicKey {
    /// The key's external form: for an elliptic-curve key its uncompressed
    /// point (0x04 ‖ X ‖ Y, also when the certificate stores it compressed),
    /// for other keys the encoded public value OpenSSL defines for them;
    /// nothing when there is none (RSA and Ed25519 keys).
    std::optional<Bytes> representation;
};

/// The most bytes of a certificate that are decoded at all; a peer's
/// certificate is far smaller.
inline constexpr std::size_t largestCertificateLength = 16384;

/// The public key of one DER X.509 certificate; nothing when the bytes are
/// not exactly one certificate of at most largestCertificateLength bytes or
/// its key cannot be read. Dates, names and signatures are not judged.
std::optional<CertificatePublicKey> certificatePublicKey(ByteView der);

}  // namespace vantely::crypto
