#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Crypto/KeyErrors.hpp"

// Curve25519 Diffie-Hellman (RFC 7748 section 5, X25519) over raw 32-byte
// keys: what two devices agree on before they derive their packet keys.

namespace vantely::crypto {

/// An X25519 public key: any 32 bytes (RFC 7748 section 5 masks the top bit
/// and accepts every value, so only the length is checked).
class X25519PublicKey {
public:
    static constexpr std::size_t rawLength = 32;

    /// Throws KeyParsingError unless `raw` is 32 bytes.
    static X25519PublicKey fromRaw(ByteView raw);
    Bytes rawRepresentation() const;

    friend bool operator==(const X25519PublicKey& a, const X25519PublicKey& b) {
        return a.rawRepresentation() == b.rawRepresentation();
    }

    struct State;

private:
    explicit X25519PublicKey(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
    friend class X25519PrivateKey;
};

/// An X25519 private key. It never prints.
class X25519PrivateKey {
public:
    static constexpr std::size_t rawLength = 32;

    static X25519PrivateKey generate();
    /// The 32-byte scalar as RFC 7748 writes it (clamped on use, so every
    /// value is a key); throws KeyParsingError for any other length.
    static X25519PrivateKey fromRaw(ByteView raw);

    Bytes rawRepresentation() const;
    X25519PublicKey publicKey() const;

    /// The 32-byte shared secret with `peer`. Throws KeyAgreementError when
    /// it is all zero, which a peer forces with a small-order public key
    /// (RFC 7748 section 6.1 asks for that check).
    Bytes sharedSecret(const X25519PublicKey& peer) const;

    struct State;

private:
    explicit X25519PrivateKey(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

std::ostream& operator<<(std::ostream& out, const X25519PrivateKey&);

}  // namespace vantely::crypto
