/*
 * Decodes one bounded DER certificate and exports its key through a private duplicate. Failure has
 * two levels: an empty outer result means the certificate was refused or its key was unreadable,
 * while an empty representation means the key was read but no external form came out.
 */
#include "Platform/Crypto/CertificatePublicKey.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include "Platform/Crypto/OpenSSLSupport.hpp"

namespace vantely::crypto {

namespace {

using Certificate = openssl::Handle<X509, X509_free>;

std::optional<Bytes> externalRepresentation(EVP_PKEY* certificateKey) {
    // A copy, so asking for the uncompressed form leaves the certificate's own key alone.
    openssl::PKey key(EVP_PKEY_dup(certificateKey));
    if (!key) return std::nullopt;
    if (EVP_PKEY_is_a(key.get(), "EC") &&
        EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                       OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) != 1)
        return std::nullopt;
    // OpenSSL allocates this buffer and the caller owns it, hence the copy into Bytes and the
    // explicit free.
    unsigned char* encoded = nullptr;
    std::size_t length = EVP_PKEY_get1_encoded_public_key(key.get(), &encoded);
    if (length == 0 || !encoded) return std::nullopt;
    Bytes representation(encoded, encoded + length);
    OPENSSL_free(encoded);
    return representation;
}

}  // namespace

std::optional<CertificatePublicKey> certificatePublicKey(ByteView der) {
    if (der.empty() || der.size() > largestCertificateLength) return std::nullopt;
    const unsigned char* cursor = der.data();
    Certificate certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // Decoding moves cursor past what it consumed, so stopping short of the end means trailing
    // bytes.
    if (!certificate || cursor != der.data() + der.size()) return std::nullopt;
    // Borrowed from the certificate, so it is not freed here.
    EVP_PKEY* key = X509_get0_pubkey(certificate.get());
    if (!key) return std::nullopt;
    return CertificatePublicKey{externalRepresentation(key)};
}

}  // namespace vantely::crypto
