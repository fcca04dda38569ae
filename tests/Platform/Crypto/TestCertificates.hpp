#pragma once

// Certificates made on the spot with OpenSSL, for tests that read keys out of
// certificates: self-signed, one day long, CN "test".

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "Platform/Core/Bytes.hpp"

namespace vantely::crypto::testing {

struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using TestKey = std::unique_ptr<EVP_PKEY, FreeKey>;

/// "P-256", "P-384" (elliptic curves), "RSA" or "ED25519".
inline TestKey makeTestKey(const std::string& kind) {
    EVP_PKEY* key = nullptr;
    if (kind == "RSA")
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048});
    else if (kind == "ED25519")
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    else
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kind.c_str());
    if (!key) throw std::runtime_error("test key generation failed");
    return TestKey(key);
}

/// The key's encoded public value in the uncompressed form (elliptic curves)
/// or its one encoding (others).
inline Bytes uncompressedPublicValue(EVP_PKEY* key) {
    unsigned char* encoded = nullptr;
    std::size_t length = EVP_PKEY_get1_encoded_public_key(key, &encoded);
    Bytes value(encoded, encoded + length);
    OPENSSL_free(encoded);
    return value;
}

/// A self-signed DER certificate of `key`; with `compressedPoint` an
/// elliptic-curve key is stored in its compressed form.
inline Bytes selfSignedCertificate(EVP_PKEY* key, bool compressedPoint = false) {
    if (compressedPoint)
        EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                       OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_COMPRESSED);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    X509* x = certificate.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    bool edwards = EVP_PKEY_is_a(key, "ED25519");
    if (X509_sign(x, key, edwards ? nullptr : EVP_sha256()) <= 0) throw std::runtime_error("test certificate signing failed");
    unsigned char* der = nullptr;
    int length = i2d_X509(x, &der);
    if (length <= 0) throw std::runtime_error("test certificate encoding failed");
    Bytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

}  // namespace vantely::crypto::testing
