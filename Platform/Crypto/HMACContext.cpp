#include "Platform/Crypto/HMACContext.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "Platform/Crypto/OpenSSLSupport.hpp"

namespace vantely::crypto {
namespace {

using MAC = openssl::Handle<EVP_MAC, EVP_MAC_free>;
using MACContext = openssl::Handle<EVP_MAC_CTX, EVP_MAC_CTX_free>;

}  // namespace

struct HMACSHA256Context::Prepared {
    MACContext keyed;
};

HMACSHA256Context::HMACSHA256Context(ByteView key) : prepared_(std::make_unique<Prepared>()) {
    auto mac = openssl::own<MAC>(EVP_MAC_fetch(nullptr, "HMAC", nullptr), "HMAC fetch");
    prepared_->keyed = openssl::own<MACContext>(EVP_MAC_CTX_new(mac.get()), "HMAC context");
    char digestName[] = "SHA256";
    OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    openssl::require(EVP_MAC_init(prepared_->keyed.get(), openssl::pointerOf(key), key.size(), parameters),
                     "HMAC key set-up");
}

HMACSHA256Context::~HMACSHA256Context() = default;
HMACSHA256Context::HMACSHA256Context(HMACSHA256Context&&) noexcept = default;
HMACSHA256Context& HMACSHA256Context::operator=(HMACSHA256Context&&) noexcept = default;

Digest HMACSHA256Context::authenticate(std::initializer_list<ByteView> parts) const {
    auto context = openssl::own<MACContext>(EVP_MAC_CTX_dup(prepared_->keyed.get()), "HMAC context copy");
    for (ByteView part : parts)
        if (!part.empty()) openssl::require(EVP_MAC_update(context.get(), part.data(), part.size()), "HMAC update");
    Digest mac{};
    std::size_t length = 0;
    openssl::require(EVP_MAC_final(context.get(), mac.data(), &length, mac.size()), "HMAC final");
    if (length != mac.size()) openssl::throwFailure("HMAC length");
    return mac;
}

}  // namespace vantely::crypto
