#pragma once

// Ownership wrappers and error reporting shared by the OpenSSL-backed crypto
// sources; not part of the module's public interface.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

#include <memory>

#include "Platform/Core/Bytes.hpp"

namespace vantely::crypto::openssl {

template <auto freeFunction>
struct Deleter {
    template <typename T>
    void operator()(T* pointer) const { freeFunction(pointer); }
};

template <typename T, auto freeFunction>
using Handle = std::unique_ptr<T, Deleter<freeFunction>>;

using PKey = Handle<EVP_PKEY, EVP_PKEY_free>;
using PKeyContext = Handle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using DigestContext = Handle<EVP_MD_CTX, EVP_MD_CTX_free>;
using KDF = Handle<EVP_KDF, EVP_KDF_free>;
using KDFContext = Handle<EVP_KDF_CTX, EVP_KDF_CTX_free>;
using ParamBuilder = Handle<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Handle<OSSL_PARAM, OSSL_PARAM_free>;
using BigNumberContext = Handle<BN_CTX, BN_CTX_free>;
using ECGroup = Handle<EC_GROUP, EC_GROUP_free>;
using ECPoint = Handle<EC_POINT, EC_POINT_free>;
using Signature = Handle<ECDSA_SIG, ECDSA_SIG_free>;
using BigNumber = Handle<BIGNUM, BN_free>;
/// Wipes the number's digits before freeing: it may hold a private scalar.
using SecretBigNumber = Handle<BIGNUM, BN_clear_free>;

/// Throws std::runtime_error naming the failed step and OpenSSL's reason.
/// Only OpenSSL's own error strings are used, so no key material can leak.
[[noreturn]] void throwFailure(const char* step);

/// Returns `pointer` owned, or throws for `step` when OpenSSL returned null.
template <typename HandleType>
HandleType own(typename HandleType::pointer pointer, const char* step) {
    if (!pointer) throwFailure(step);
    return HandleType(pointer);
}

/// Throws for `step` unless OpenSSL reported success (1).
inline void require(int result, const char* step) {
    if (result != 1) throwFailure(step);
}

/// OpenSSL treats a null buffer as "absent" even with length zero, but empty
/// keys, salts, messages and signatures are legitimate input here.
inline const unsigned char* pointerOf(ByteView bytes) {
    static const unsigned char empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

/// Forgets errors OpenSSL queued while rejecting untrusted input, so they do
/// not show up in a later, unrelated failure report.
void discardErrors();

}  // namespace vantely::crypto::openssl
