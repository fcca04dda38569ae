/*
 * Enciphers or deciphers a single block; both public functions share transformBlock and differ
 * only in its direction flag. Each call fetches the cipher and builds its own context, so nothing
 * carries over between blocks, and an OpenSSL failure throws instead of returning a partial block.
 */
#include "Platform/Crypto/DESBlock.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "Platform/Crypto/OpenSSLSupport.hpp"

namespace vantely::crypto {
namespace {

using Cipher = openssl::Handle<EVP_CIPHER, EVP_CIPHER_free>;
using CipherContext = openssl::Handle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

/// Triple DES with K1 = K2 = K3 collapses to single DES (E(D(E(x)))), so the
/// default provider serves it; plain "DES-ECB" lives only in the legacy one.
DESBlock transformBlock(const DESKey& key, const DESBlock& block, bool encrypt) {
    auto cipher = openssl::own<Cipher>(EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", nullptr), "DES cipher fetch");
    auto context = openssl::own<CipherContext>(EVP_CIPHER_CTX_new(), "DES context");
    std::array<std::uint8_t, 24> tripleKey;
    // Copies land at offsets 0, 8 and 16.
    for (std::size_t copy = 0; copy < 3; ++copy) std::copy(key.begin(), key.end(), tripleKey.begin() + 8 * copy);
    int ready = EVP_CipherInit_ex2(context.get(), cipher.get(), tripleKey.data(), nullptr, encrypt ? 1 : 0, nullptr);
    // Wiped before the result is checked, so a throw cannot leave the expanded key on the stack.
    // The context keeps its own key schedule by now.
    OPENSSL_cleanse(tripleKey.data(), tripleKey.size());
    openssl::require(ready, "DES key set-up");
    // Padding is on by default; encrypting would then add a second block, which does not fit in
    // out.
    openssl::require(EVP_CIPHER_CTX_set_padding(context.get(), 0), "DES padding");
    DESBlock out{};
    int written = 0;
    openssl::require(
        EVP_CipherUpdate(context.get(), out.data(), &written, block.data(), static_cast<int>(block.size())),
        "DES block");
    // Without padding, finishing adds no bytes to a complete block, so the total below must be 8.
    int finalWritten = 0;
    openssl::require(EVP_CipherFinal_ex(context.get(), out.data() + written, &finalWritten), "DES final");
    if (written + finalWritten != static_cast<int>(out.size())) openssl::throwFailure("DES block length");
    return out;
}

}  // namespace

DESBlock desEncryptBlock(const DESKey& key, const DESBlock& block) { return transformBlock(key, block, true); }

DESBlock desDecryptBlock(const DESKey& key, const DESBlock& block) { return transformBlock(key, block, false); }

}  // namespace vantely::crypto
