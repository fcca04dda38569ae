/*
 * Moves P-256 keys between encoded bytes and OpenSSL's EVP_PKEY form for the public and the
 * private key class alike. An import gathers its values in a parameter builder, turns them into a
 * parameter array and lets an "EC" context build the key from that. publicKeyFromPoint adds a
 * curve check to the import, while key pairs call importP256Key directly.
 */
#include "Platform/Crypto/P256KeyState.hpp"

#include <openssl/core_names.h>

namespace vantely::crypto {

Bytes uncompressedPublicPoint(const EVP_PKEY* key) {
    Bytes point(p256UncompressedLength);
    std::size_t length = 0;
    openssl::require(
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(), &length),
        "reading a P-256 public point");
    // Callers cut X from bytes 1 to 32 and Y from bytes 33 to 64, so another length or prefix is
    // refused here rather than misread there.
    if (length != p256UncompressedLength || point[0] != 0x04) openssl::throwFailure("reading a P-256 public point");
    return point;
}

// `encodedPoint` may have 65 or 33 bytes: OpenSSL tells the form from the first byte and recovers
// Y itself for the short one.
openssl::PKey importP256Key(const BIGNUM* privateScalar, ByteView encodedPoint) {
    auto builder = openssl::own<openssl::ParamBuilder>(OSSL_PARAM_BLD_new(), "allocating key parameters");
    openssl::require(OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, p256GroupName, 0),
                     "building key parameters");
    if (privateScalar) {
        openssl::require(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, privateScalar),
                         "building key parameters");
    }
    openssl::require(OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encodedPoint.data(),
                                                      encodedPoint.size()),
                     "building key parameters");
    auto parameters =
        openssl::own<openssl::Params>(OSSL_PARAM_BLD_to_param(builder.get()), "building key parameters");
    auto context = openssl::own<openssl::PKeyContext>(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                      "allocating a key context");
    openssl::require(EVP_PKEY_fromdata_init(context.get()), "preparing key import");

    EVP_PKEY* imported = nullptr;
    int selection = privateScalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    // A refusal empties OpenSSL's error queue and returns null, which leaves the choice of
    // exception to the caller.
    if (EVP_PKEY_fromdata(context.get(), &imported, selection, parameters.get()) != 1) {
        openssl::discardErrors();
        return nullptr;
    }
    return openssl::PKey(imported);
}

openssl::PKey publicKeyFromPoint(ByteView encodedPoint) {
    auto key = importP256Key(nullptr, encodedPoint);
    if (!key) throw KeyParsingError("P-256 public key: point does not decode on the curve");
    auto checkContext = openssl::own<openssl::PKeyContext>(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr),
                                                           "allocating a key context");
    // The quick check skips multiplying the point by the group order, which a curve of cofactor 1
    // such as P-256 does not need.
    if (EVP_PKEY_public_check_quick(checkContext.get()) != 1) {
        openssl::discardErrors();
        throw KeyParsingError("P-256 public key: point is not a valid curve point");
    }
    return key;
}

}  // namespace vantely::crypto
