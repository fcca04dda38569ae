#include "Platform/Crypto/CertificateKey.hpp"

#include <openssl/core_names.h>
#include <openssl/x509.h>

#include <cstring>

#include "Platform/Crypto/P256KeyState.hpp"

namespace vantely::crypto {
namespace {

using Certificate = openssl::Handle<X509, X509_free>;

/// The certificate when `der` is exactly one DER certificate; null otherwise.
Certificate parseCertificate(ByteView der) {
    const unsigned char* cursor = openssl::pointerOf(der);
    Certificate certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate || cursor != openssl::pointerOf(der) + der.size()) {
        openssl::discardErrors();
        return nullptr;
    }
    return certificate;
}

bool isP256(const EVP_PKEY* key) {
    char group[32] = {};
    return EVP_PKEY_is_a(key, "EC") &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) == 1 &&
           std::strcmp(group, p256GroupName) == 0;
}

}  // namespace

std::optional<Bytes> certificateP256Key(ByteView der) {
    auto certificate = parseCertificate(der);
    if (!certificate) return std::nullopt;
    const EVP_PKEY* key = X509_get0_pubkey(certificate.get());
    if (!key || !isP256(key)) {
        openssl::discardErrors();
        return std::nullopt;
    }
    // The point as stored (compressed or not); re-imported so it comes out uncompressed.
    Bytes stored(p256UncompressedLength);
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, stored.data(), stored.size(), &length) != 1) {
        openssl::discardErrors();
        return std::nullopt;
    }
    stored.resize(length);
    try {
        return uncompressedPublicPoint(publicKeyFromPoint(stored).get());
    } catch (const KeyParsingError&) {
        return std::nullopt;
    }
}

bool certificatePairsWith(ByteView der, const P256PrivateKey& key) {
    // For EC keys this is the whole of OpenSSL's own pairing check: the public halves are equal.
    auto certificateKey = certificateP256Key(der);
    return certificateKey && *certificateKey == key.publicKey().uncompressed();
}

}  // namespace vantely::crypto
