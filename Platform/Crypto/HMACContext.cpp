#include "Platform/Crypto/HMACContext.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "Platform/Crypto/OpenSSLSupport.hpp"

// OpenSSL 3 deprecates the low-level SHA-256 calls, but they alone let a
// keyed state be copied by value: the EVP forms duplicate a context, with an
// allocation, for every packet.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vantely::crypto {
namespace {

constexpr std::size_t blockLength = SHA256_CBLOCK;

void update(SHA256_CTX& state, ByteView part) {
    if (!part.empty()) openssl::require(SHA256_Update(&state, part.data(), part.size()), "HMAC update");
}

/// SHA-256's state after one block of the key padded and masked with `pad`.
SHA256_CTX keyedState(const std::array<std::uint8_t, blockLength>& block, std::uint8_t pad) {
    std::array<std::uint8_t, blockLength> masked{};
    for (std::size_t index = 0; index < blockLength; ++index) masked[index] = block[index] ^ pad;
    SHA256_CTX state;
    openssl::require(SHA256_Init(&state), "HMAC key set-up");
    update(state, ByteView(masked.data(), masked.size()));
    OPENSSL_cleanse(masked.data(), masked.size());
    return state;
}

}  // namespace

struct HMACSHA256Context::Prepared {
    SHA256_CTX inner;
    SHA256_CTX outer;

    ~Prepared() {
        OPENSSL_cleanse(&inner, sizeof inner);
        OPENSSL_cleanse(&outer, sizeof outer);
    }
};

HMACSHA256Context::HMACSHA256Context(ByteView key) : prepared_(std::make_unique<Prepared>()) {
    // RFC 2104: a key longer than a block is replaced by its digest, then padded with zeros.
    std::array<std::uint8_t, blockLength> block{};
    if (key.size() > blockLength) {
        const Bytes digest = sha256(key);
        std::copy(digest.begin(), digest.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    prepared_->inner = keyedState(block, 0x36);
    prepared_->outer = keyedState(block, 0x5c);
    OPENSSL_cleanse(block.data(), block.size());
}

HMACSHA256Context::~HMACSHA256Context() = default;
HMACSHA256Context::HMACSHA256Context(HMACSHA256Context&&) noexcept = default;
HMACSHA256Context& HMACSHA256Context::operator=(HMACSHA256Context&&) noexcept = default;

Digest HMACSHA256Context::authenticate(std::initializer_list<ByteView> parts) const {
    SHA256_CTX state = prepared_->inner;
    for (ByteView part : parts) update(state, part);
    Digest innerDigest{};
    openssl::require(SHA256_Final(innerDigest.data(), &state), "HMAC final");
    state = prepared_->outer;
    update(state, ByteView(innerDigest.data(), innerDigest.size()));
    Digest mac{};
    openssl::require(SHA256_Final(mac.data(), &state), "HMAC final");
    OPENSSL_cleanse(&state, sizeof state);
    return mac;
}

}  // namespace vantely::crypto

#pragma GCC diagnostic pop
