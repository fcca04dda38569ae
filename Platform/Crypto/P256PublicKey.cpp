#include <openssl/core_names.h>

#include "Platform/Crypto/P256.hpp"
#include "Platform/Crypto/P256KeyState.hpp"

namespace vantely::crypto {
namespace {

constexpr std::size_t compressedLength = 1 + p256CoordinateLength;

}  // namespace

Bytes uncompressedPublicPoint(const EVP_PKEY* key) {
    Bytes point(p256UncompressedLength);
    std::size_t length = 0;
    openssl::require(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                                     point.size(), &length),
                     "reading a P-256 public point");
    if (length != p256UncompressedLength || point[0] != 0x04) openssl::throwFailure("reading a P-256 public point");
    return point;
}

openssl::PKey publicKeyFromPoint(ByteView encodedPoint) {
    auto builder = openssl::own<openssl::ParamBuilder>(OSSL_PARAM_BLD_new(), "allocating key parameters");
    openssl::require(OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, p256GroupName, 0),
                     "building key parameters");
    openssl::require(OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encodedPoint.data(),
                                                      encodedPoint.size()),
                     "building key parameters");
    auto parameters = openssl::own<openssl::Params>(OSSL_PARAM_BLD_to_param(builder.get()), "building key parameters");
    auto context = openssl::own<openssl::PKeyContext>(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                      "allocating a key context");
    openssl::require(EVP_PKEY_fromdata_init(context.get()), "preparing key import");

    EVP_PKEY* imported = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &imported, EVP_PKEY_PUBLIC_KEY, parameters.get()) != 1) {
        openssl::discardErrors();
        throw KeyParsingError("P-256 public key: point does not decode on the curve");
    }
    openssl::PKey key(imported);
    auto checkContext = openssl::own<openssl::PKeyContext>(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr),
                                                           "allocating a key context");
    if (EVP_PKEY_public_check_quick(checkContext.get()) != 1) {
        openssl::discardErrors();
        throw KeyParsingError("P-256 public key: point is not a valid curve point");
    }
    return key;
}

P256PublicKey P256PublicKey::fromUncompressed(ByteView bytes) {
    if (bytes.size() != p256UncompressedLength) throw KeyParsingError("P-256 public key: expected 65 bytes");
    if (bytes[0] != 0x04) throw KeyParsingError("P-256 public key: uncompressed form must start with 0x04");
    return P256PublicKey(std::make_shared<const State>(State{publicKeyFromPoint(bytes)}));
}

P256PublicKey P256PublicKey::fromCompressed(ByteView bytes) {
    if (bytes.size() != compressedLength) throw KeyParsingError("P-256 public key: expected 33 bytes");
    if (bytes[0] != 0x02 && bytes[0] != 0x03) {
        throw KeyParsingError("P-256 public key: compressed form must start with 0x02 or 0x03");
    }
    return P256PublicKey(std::make_shared<const State>(State{publicKeyFromPoint(bytes)}));
}

Bytes P256PublicKey::uncompressed() const { return uncompressedPublicPoint(state_->key.get()); }

Bytes P256PublicKey::compressed() const {
    Bytes point = uncompressed();
    // The prefix carries the parity of Y, which is all that is needed to recover it from X.
    Bytes result{static_cast<std::uint8_t>(0x02 | (point.back() & 1))};
    result.insert(result.end(), point.begin() + 1, point.begin() + 1 + p256CoordinateLength);
    return result;
}

bool P256PublicKey::verify(const ECDSASignature& signature, ByteView message) const {
    auto context = openssl::own<openssl::DigestContext>(EVP_MD_CTX_new(), "allocating a digest context");
    openssl::require(EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, state_->key.get()),
                     "preparing ECDSA verification");
    const auto& der = signature.der();
    int result = EVP_DigestVerify(context.get(), der.data(), der.size(), openssl::pointerOf(message), message.size());
    // Anything but success is a signature that does not hold; never an exception.
    if (result != 1) openssl::discardErrors();
    return result == 1;
}

}  // namespace vantely::crypto
