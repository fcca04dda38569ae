#pragma once

#include <openssl/types.h>

#include <memory>
#include <stdexcept>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Crypto/KeyErrors.hpp"

namespace vantely::crypto {

/// A signature whose bytes are not one strict DER ECDSA signature (or not 64 raw bytes).
class SignatureParsingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// An ECDSA P-256/SHA-256 signature: DER SEQUENCE { r INTEGER, s INTEGER }.
class ECDSASignature {
public:
    /// Strict DER: the bytes must be exactly the DER re-encoding of what they parse to.
    static ECDSASignature fromDER(ByteView der);
    /// Raw r‖s, 32 bytes each, big-endian.
    static ECDSASignature fromRaw(ByteView raw);

    const Bytes& der() const { return der_; }
    Bytes raw() const;

private:
    explicit ECDSASignature(Bytes der) : der_(std::move(der)) {}
    Bytes der_;
};

/// A P-256 public key.
class P256PublicKey {
public:
    /// 65 bytes: 0x04 ‖ X ‖ Y.
    static P256PublicKey fromUncompressed(ByteView bytes);
    /// 33 bytes: 0x02 or 0x03 ‖ X.
    static P256PublicKey fromCompressed(ByteView bytes);

    Bytes uncompressed() const;
    Bytes compressed() const;

    /// True when `signature` is a valid ECDSA signature of SHA-256(message).
    bool verify(const ECDSASignature& signature, ByteView message) const;

    struct State;

private:
    explicit P256PublicKey(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
    friend class P256PrivateKey;
};

/// A P-256 private signing key. It never prints; its raw form is handed out
/// only through `rawRepresentation` for the key store.
class P256PrivateKey {
public:
    static P256PrivateKey generate();
    /// A new key whose public point has the smaller of the two y coordinates
    /// that share its x (y ≤ p − y), so that x alone names the public key.
    static P256PrivateKey generateCompactRepresentable();
    /// The 32-byte big-endian scalar; throws KeyParsingError when out of range.
    static P256PrivateKey fromRaw(ByteView raw);

    Bytes rawRepresentation() const;
    /// This key when its public y is the smaller of y and p − y; otherwise
    /// its negation n − d, whose public point is (x, p − y).
    P256PrivateKey compactRepresentable() const;
    P256PublicKey publicKey() const;
    /// ECDSA over SHA-256(message), DER encoded.
    ECDSASignature sign(ByteView message) const;
    /// A new reference to the key pair's OpenSSL key (the caller frees it
    /// with EVP_PKEY_free), for layers that hand the key to OpenSSL
    /// themselves, such as a TLS context.
    EVP_PKEY* newOpenSSLReference() const;

    struct State;

private:
    explicit P256PrivateKey(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

std::ostream& operator<<(std::ostream& out, const P256PrivateKey&);

}  // namespace vantely::crypto
