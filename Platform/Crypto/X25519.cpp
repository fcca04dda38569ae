/*
 * Makes, imports and exports X25519 keys and runs the key agreement between a private key and a
 * peer's public key. Both key types hold their OpenSSL key in a shared const State, so copies
 * refer to the same key. Raw 32-byte strings are the form in which keys enter and leave.
 */
#include "Platform/Crypto/X25519.hpp"

#include <openssl/crypto.h>

#include <ostream>

#include "Platform/Crypto/OpenSSLSupport.hpp"

namespace vantely::crypto {

struct X25519PublicKey::State {
    openssl::PKey key;
};

struct X25519PrivateKey::State {
    openssl::PKey key;
};

namespace {

Bytes rawPublicKey(const EVP_PKEY* key) {
    Bytes raw(X25519PublicKey::rawLength);
    // Goes in as the buffer's capacity and comes back as the number of bytes written, which is why
    // it is compared again below.
    std::size_t length = raw.size();
    openssl::require(EVP_PKEY_get_raw_public_key(key, raw.data(), &length), "reading an X25519 public key");
    if (length != raw.size()) openssl::throwFailure("reading an X25519 public key");
    return raw;
}

}  // namespace

X25519PublicKey X25519PublicKey::fromRaw(ByteView raw) {
    if (raw.size() != rawLength) throw KeyParsingError("X25519 public key: expected 32 bytes");
    auto* imported = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size());
    auto key = openssl::own<openssl::PKey>(imported, "importing an X25519 public key");
    return X25519PublicKey(std::make_shared<const State>(State{std::move(key)}));
}

Bytes X25519PublicKey::rawRepresentation() const { return rawPublicKey(state_->key.get()); }

X25519PrivateKey X25519PrivateKey::generate() {
    auto key = openssl::own<openssl::PKey>(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), "generating an X25519 key");
    return X25519PrivateKey(std::make_shared<const State>(State{std::move(key)}));
}

X25519PrivateKey X25519PrivateKey::fromRaw(ByteView raw) {
    if (raw.size() != rawLength) throw KeyParsingError("X25519 private key: expected 32 bytes");
    auto* imported = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size());
    auto key = openssl::own<openssl::PKey>(imported, "importing an X25519 private key");
    return X25519PrivateKey(std::make_shared<const State>(State{std::move(key)}));
}

Bytes X25519PrivateKey::rawRepresentation() const {
    Bytes raw(rawLength);
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_private_key(state_->key.get(), raw.data(), &length) != 1 || length != raw.size()) {
        // The buffer may already hold part of the key when the length is wrong, so it is wiped
        // before the exception releases it.
        OPENSSL_cleanse(raw.data(), raw.size());
        openssl::throwFailure("reading an X25519 private key");
    }
    return raw;
}

X25519PublicKey X25519PrivateKey::publicKey() const {
    // The detour through raw bytes gives a key with no private half, so the public key handed out
    // does not share this State.
    return X25519PublicKey::fromRaw(rawPublicKey(state_->key.get()));
}

Bytes X25519PrivateKey::sharedSecret(const X25519PublicKey& peer) const {
    auto context = openssl::own<openssl::PKeyContext>(EVP_PKEY_CTX_new_from_pkey(nullptr, state_->key.get(), nullptr),
                                                      "allocating a key agreement");
    openssl::require(EVP_PKEY_derive_init(context.get()), "preparing a key agreement");
    // The order is fixed: the context must be initialised for derivation before it takes a peer,
    // and needs the peer before it can derive.
    openssl::require(EVP_PKEY_derive_set_peer(context.get(), peer.state_->key.get()), "setting the agreement's peer");
    Bytes secret(rawLength);
    std::size_t length = secret.size();
    // OpenSSL refuses an all-zero result itself (the check RFC 7748 section
    // 6.1 asks for); the tests hold it to that with small-order keys.
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != secret.size()) {
        OPENSSL_cleanse(secret.data(), secret.size());
        // The exception below reports this failure, so the queue is emptied to keep its entries
        // from being taken for a later call's error.
        openssl::discardErrors();
        throw KeyAgreementError("X25519: the peer's key gives no shared secret");
    }
    // This is the bare curve output, not a uniformly random key: a key derivation step belongs
    // between it and any cipher.
    return secret;
}

std::ostream& operator<<(std::ostream& out, const X25519PrivateKey&) { return out << "X25519PrivateKey(<redacted>)"; }

}  // namespace vantely::crypto
