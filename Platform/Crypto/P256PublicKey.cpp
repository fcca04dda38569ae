/*
 * Reads and writes the two encoded forms of a P-256 public key and checks signatures against it.
 * Both parsers test length and prefix, then leave decoding and the curve check to
 * publicKeyFromPoint. Once read, a key can be written in either form, the compressed one being cut
 * from the uncompressed.
 */
#include "Platform/Crypto/P256.hpp"
#include "Platform/Crypto/P256KeyState.hpp"

namespace vantely::crypto {
namespace {

constexpr std::size_t compressedLength = 1 + p256CoordinateLength;

}  // namespace

P256PublicKey P256PublicKey::fromUncompressed(ByteView bytes) {
    // The length test has to come first, since the next line reads bytes[0] and the input may be
    // empty.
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
    // Copies X and drops Y. A Y ending in 0x7B is odd and gives the prefix 0x03; one ending in
    // 0x7A gives 0x02.
    result.insert(result.end(), point.begin() + 1, point.begin() + 1 + p256CoordinateLength);
    return result;
}

bool P256PublicKey::verify(const ECDSASignature& signature, ByteView message) const {
    auto context = openssl::own<openssl::DigestContext>(EVP_MD_CTX_new(), "allocating a digest context");
    openssl::require(EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, state_->key.get()),
                     "preparing ECDSA verification");
    const auto& der = signature.der();
    // The result is 1 for a match, 0 for a mismatch and may be negative on other errors, so it
    // must be compared with 1: a plain truth test would accept a negative value.
    int result = EVP_DigestVerify(context.get(), der.data(), der.size(), openssl::pointerOf(message), message.size());
    // Anything but success is a signature that does not hold; never an exception.
    if (result != 1) openssl::discardErrors();
    return result == 1;
}

}  // namespace vantely::crypto
