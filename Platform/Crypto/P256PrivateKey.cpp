/*
 * Creates, imports, exports and uses P-256 signing keys. Fresh pairs come from OpenSSL's
 * generator, while a scalar read from raw bytes or made by negation takes another path: its public
 * point is computed first, then both halves are imported as one key. The result sits in a const
 * State behind a shared pointer, so copies of a key share one OpenSSL object and no operation
 * changes an existing key.
 */
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/obj_mac.h>

#include <ostream>

#include "Platform/Crypto/P256.hpp"
#include "Platform/Crypto/P256KeyState.hpp"

namespace vantely::crypto {
namespace {

/// The scalar as a number that wipes itself; secure heap when one is configured.
openssl::SecretBigNumber scalarFrom(ByteView raw) {
    auto scalar = openssl::own<openssl::SecretBigNumber>(BN_secure_new(), "allocating a private scalar");
    if (!BN_bin2bn(raw.data(), static_cast<int>(raw.size()), scalar.get())) {
        openssl::throwFailure("reading a private scalar");
    }
    return scalar;
}

/// The key's private scalar d.
openssl::SecretBigNumber privateScalarOf(const EVP_PKEY* key) {
    // Starting from null makes OpenSSL allocate the number, and the wrapper returned below takes
    // ownership of that copy.
    BIGNUM* number = nullptr;
    openssl::require(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &number), "reading a private key");
    return openssl::SecretBigNumber(number);
}

/// d·G, uncompressed: OpenSSL 3.0 does not derive the public half on import.
Bytes publicPointOf(const EC_GROUP* group, const BIGNUM* scalar) {
    // The multiplication's intermediate values depend on the private scalar, so they come from a
    // secure context too.
    auto numbers = openssl::own<openssl::BigNumberContext>(BN_CTX_secure_new(), "allocating a number context");
    auto point = openssl::own<openssl::ECPoint>(EC_POINT_new(group), "allocating a curve point");
    // The scalar goes in the generator's slot and the other point and factor stay null, so the
    // result is scalar·G alone.
    openssl::require(EC_POINT_mul(group, point.get(), scalar, nullptr, nullptr, numbers.get()),
                     "deriving a public key");
    Bytes encoded(p256UncompressedLength);
    // The call returns the number of bytes written, 0 on failure, so one comparison with 65
    // catches both an error and an odd length.
    if (EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded.data(), encoded.size(),
                           numbers.get()) != encoded.size()) {
        openssl::throwFailure("encoding a public key");
    }
    return encoded;
}

/// The key pair of `scalar`, checked to be in range by the caller.
openssl::PKey keyPairOf(const EC_GROUP* group, const BIGNUM* scalar) {
    auto key = importP256Key(scalar, publicPointOf(group, scalar));
    if (!key) openssl::throwFailure("importing a P-256 key pair");
    return key;
}

/// Whether the big-endian coordinate `y` is at most p − y.
bool isSmallerCoordinate(const EC_GROUP* group, ByteView y) {
    auto numbers = openssl::own<openssl::BigNumberContext>(BN_CTX_new(), "allocating a number context");
    auto prime = openssl::own<openssl::BigNumber>(BN_new(), "allocating a number");
    openssl::require(EC_GROUP_get_curve(group, prime.get(), nullptr, nullptr, numbers.get()), "reading P-256");
    auto coordinate = openssl::own<openssl::BigNumber>(BN_bin2bn(y.data(), static_cast<int>(y.size()), nullptr),
                                                        "reading a coordinate");
    auto mirrored = openssl::own<openssl::BigNumber>(BN_new(), "allocating a number");
    openssl::require(BN_sub(mirrored.get(), prime.get(), coordinate.get()), "negating a coordinate");
    // p is odd, so y and p − y always differ and just one of the pair passes. With a small prime
    // such as 23, y = 7 is compared with 16 and passes, while y = 16 is compared with 7 and fails.
    return BN_cmp(coordinate.get(), mirrored.get()) <= 0;
}

}  // namespace

P256PrivateKey P256PrivateKey::generate() {
    auto key = openssl::own<openssl::PKey>(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), "generating a key");
    return P256PrivateKey(std::make_shared<const State>(State{std::move(key)}));
}

// One generated key is enough, with no retries: if d does not qualify, n − d does.
P256PrivateKey P256PrivateKey::generateCompactRepresentable() { return generate().compactRepresentable(); }

P256PrivateKey P256PrivateKey::fromRaw(ByteView raw) {
    // scalarFrom would take any length, so the fixed size is enforced here; a short input is
    // refused, not padded.
    if (raw.size() != p256CoordinateLength) throw KeyParsingError("P-256 private key: expected 32 bytes");
    auto group = openssl::own<openssl::ECGroup>(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), "loading P-256");
    auto scalar = scalarFrom(raw);
    // Valid scalars run from 1 to n − 1. Zero would give the point at infinity, and n or more
    // would repeat the public key of a smaller scalar or be zero again. keyPairOf relies on this
    // having been checked.
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0) {
        throw KeyParsingError("P-256 private key: scalar out of range");
    }
    return P256PrivateKey(std::make_shared<const State>(State{keyPairOf(group.get(), scalar.get())}));
}

Bytes P256PrivateKey::rawRepresentation() const {
    auto scalar = privateScalarOf(state_->key.get());
    Bytes raw(p256CoordinateLength);
    // Pads on the left to the full 32 bytes, so a scalar of 1 is written as 31 zero bytes and
    // 0x01, and fromRaw accepts the result.
    if (BN_bn2binpad(scalar.get(), raw.data(), static_cast<int>(raw.size())) < 0) {
        OPENSSL_cleanse(raw.data(), raw.size());
        openssl::throwFailure("writing a private key");
    }
    return raw;
}

P256PrivateKey P256PrivateKey::compactRepresentable() const {
    auto group = openssl::own<openssl::ECGroup>(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), "loading P-256");
    Bytes point = uncompressedPublicPoint(state_->key.get());
    // Skips the 0x04 and the 32 bytes of X, leaving Y. A key that already qualifies is returned as
    // a copy sharing this State.
    if (isSmallerCoordinate(group.get(), ByteView(point).subspan(1 + p256CoordinateLength))) return *this;
    // n − d: the scalar that gives the point's mirror image, (x, p − y).
    auto scalar = privateScalarOf(state_->key.get());
    auto negated = openssl::own<openssl::SecretBigNumber>(BN_secure_new(), "allocating a private scalar");
    // With d between 1 and n − 1, n − d lies in the same range, so the import below needs no new
    // range check and no modular reduction.
    openssl::require(BN_sub(negated.get(), EC_GROUP_get0_order(group.get()), scalar.get()), "negating a key");
    return P256PrivateKey(std::make_shared<const State>(State{keyPairOf(group.get(), negated.get())}));
}

P256PublicKey P256PrivateKey::publicKey() const {
    // Goes through the encoded point to build a separate public-only key, so the P256PublicKey
    // never carries the private scalar.
    auto key = publicKeyFromPoint(uncompressedPublicPoint(state_->key.get()));
    return P256PublicKey(std::make_shared<const P256PublicKey::State>(P256PublicKey::State{std::move(key)}));
}

ECDSASignature P256PrivateKey::sign(ByteView message) const {
    auto context = openssl::own<openssl::DigestContext>(EVP_MD_CTX_new(), "allocating a digest context");
    openssl::require(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, state_->key.get()),
                     "preparing ECDSA signing");
    std::size_t length = 0;
    // Without an output buffer the call only reports the largest size the signature can take. A
    // DER signature varies in length, because r and s are stored as integers without fixed
    // padding.
    openssl::require(EVP_DigestSign(context.get(), nullptr, &length, openssl::pointerOf(message), message.size()),
                     "sizing an ECDSA signature");
    Bytes der(length);
    openssl::require(EVP_DigestSign(context.get(), der.data(), &length, openssl::pointerOf(message), message.size()),
                     "ECDSA signing");
    // `length` now holds the bytes really written. The unused tail must go before fromDER, which
    // accepts only an exact encoding.
    der.resize(length);
    return ECDSASignature::fromDER(der);
}

EVP_PKEY* P256PrivateKey::newOpenSSLReference() const {
    // The count is raised before the pointer is handed out, so the key lives until both the State
    // and the caller have released it.
    openssl::require(EVP_PKEY_up_ref(state_->key.get()), "sharing a key");
    return state_->key.get();
}

std::ostream& operator<<(std::ostream& out, const P256PrivateKey&) { return out << "P256PrivateKey(<redacted>)"; }

}  // namespace vantely::crypto
