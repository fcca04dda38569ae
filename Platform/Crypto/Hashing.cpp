/*
 * One-shot hashing, authentication, key derivation and comparison over caller-owned bytes, with no
 * state kept between calls. Inputs reach OpenSSL through pointerOf, so empty ones still have a
 * non-null address, and OpenSSL failures while computing a result throw.
 */
#include "Platform/Crypto/Hashing.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <stdexcept>

#include "Platform/Crypto/OpenSSLSupport.hpp"

namespace vantely::crypto {
namespace {

using openssl::pointerOf;

constexpr std::size_t digestLength = 32;
// RFC 5869 allows at most 255 blocks of output.
constexpr std::size_t maximumHKDFLength = 255 * digestLength;

// The parameter points at the caller's bytes without copying them, so they must outlive the
// derivation. The cast only satisfies OpenSSL's non-const signature; these inputs are read, not
// written.
OSSL_PARAM octetParameter(const char* name, ByteView bytes) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<unsigned char*>(pointerOf(bytes)), bytes.size());
}

}  // namespace

Bytes sha256(ByteView data) {
    Bytes digest(digestLength);
    openssl::require(EVP_Digest(pointerOf(data), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr),
                     "SHA-256");
    return digest;
}

Bytes hmacSHA256(ByteView key, ByteView data) {
    Bytes mac(digestLength);
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), pointerOf(key), static_cast<int>(key.size()), pointerOf(data), data.size(), mac.data(),
              &length) ||
        length != digestLength) {
        openssl::throwFailure("HMAC-SHA-256");
    }
    return mac;
}

Bytes hkdfSHA256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length) {
    if (length > maximumHKDFLength) throw std::invalid_argument("HKDF-SHA-256 output longer than 8160 bytes");
    // Answered before OpenSSL is involved, so a request for no bytes succeeds whatever the other
    // inputs.
    if (length == 0) return {};
    auto kdf = openssl::own<openssl::KDF>(EVP_KDF_fetch(nullptr, "HKDF", nullptr), "HKDF fetch");
    auto context = openssl::own<openssl::KDFContext>(EVP_KDF_CTX_new(kdf.get()), "HKDF context");
    char digestName[] = "SHA256";
    // A length of 0 for the digest name makes OpenSSL measure the string. No mode is given, so the
    // default applies: extract, then expand.
    OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        octetParameter(OSSL_KDF_PARAM_KEY, inputKeyMaterial),
        octetParameter(OSSL_KDF_PARAM_SALT, salt),
        octetParameter(OSSL_KDF_PARAM_INFO, info),
        OSSL_PARAM_construct_end(),
    };
    Bytes output(length);
    openssl::require(EVP_KDF_derive(context.get(), output.data(), output.size(), parameters), "HKDF-SHA-256");
    return output;
}

bool constantTimeEqual(ByteView a, ByteView b) {
    // CRYPTO_memcmp takes a single length, so sizes must match first. It does not stop at the
    // first difference, and two empty inputs compare equal.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(pointerOf(a), pointerOf(b), a.size()) == 0;
}

}  // namespace vantely::crypto
