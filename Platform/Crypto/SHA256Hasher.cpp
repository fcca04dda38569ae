/*
 * Drives one OpenSSL digest context through a start, any number of updates and a single finish.
 */
#include "Platform/Crypto/SHA256Hasher.hpp"

#include "Platform/Crypto/OpenSSLSupport.hpp"

namespace vantely::crypto {

struct SHA256Hasher::State {
    openssl::DigestContext context;
};

SHA256Hasher::SHA256Hasher()
    : state_(std::make_unique<State>(State{openssl::own<openssl::DigestContext>(EVP_MD_CTX_new(), "SHA-256 context")})) {
    openssl::require(EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr), "SHA-256 start");
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
SHA256Hasher::~SHA256Hasher() = default;

void SHA256Hasher::update(ByteView piece) {
    openssl::require(EVP_DigestUpdate(state_->context.get(), openssl::pointerOf(piece), piece.size()),
                     "SHA-256 update");
}

Digest SHA256Hasher::finish() {
    Digest digest{};
    // This closes the context, and nothing here starts it again, so neither update nor finish may
    // follow.
    openssl::require(EVP_DigestFinal_ex(state_->context.get(), digest.data(), nullptr), "SHA-256 finish");
    return digest;
}

}  // namespace vantely::crypto
