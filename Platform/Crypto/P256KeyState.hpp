#pragma once

// What the P-256 key values hold, shared between the public- and private-key
// sources.

#include "Platform/Crypto/OpenSSLSupport.hpp"
#include "Platform/Crypto/P256.hpp"

namespace vantely::crypto {

inline constexpr const char* p256GroupName = "prime256v1";
inline constexpr std::size_t p256CoordinateLength = 32;
inline constexpr std::size_t p256UncompressedLength = 1 + 2 * p256CoordinateLength;

struct P256PublicKey::State {
    openssl::PKey key;
};

struct P256PrivateKey::State {
    openssl::PKey key;
};

/// The public point of `key` (public or key pair) as 0x04 ‖ X ‖ Y.
Bytes uncompressedPublicPoint(const EVP_PKEY* key);

/// A key from an encoded public point and, for a key pair, its private scalar;
/// null when OpenSSL refuses the values.
openssl::PKey importP256Key(const BIGNUM* privateScalar, ByteView encodedPoint);

/// A public key from an encoded point OpenSSL accepts; throws KeyParsingError
/// when the point does not decode or is not on the curve.
openssl::PKey publicKeyFromPoint(ByteView encodedPoint);

}  // namespace vantely::crypto
