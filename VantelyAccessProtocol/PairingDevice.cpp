/*
 * Validates and compares device identities. The name rule stands apart from validate so that it
 * can be applied to a name without a key.
 */
#include "VantelyAccessProtocol/PairingDevice.hpp"

#include "Platform/Crypto/P256.hpp"
#include "Platform/Text/Unicode.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

bool containsControlCharacters(std::string_view text) {
    auto scalars = text::scalars(text);
    if (!scalars) return true;  // malformed text cannot be shown safely either
    for (char32_t scalar : *scalars)
        if (text::isControlOrFormat(scalar)) return true;
    return false;
}

bool isAcceptableDeviceName(std::string_view name) {
    // Malformed text is refused before its characters are counted.
    if (!text::isValidUTF8(name)) return false;
    auto characters = text::graphemeClusterCount(name);
    // One visible character can combine many scalars, so the byte limit is needed beside the
    // character count.
    return characters >= 1 && characters <= 64 && name.size() <= 256 && !containsControlCharacters(name);
}

void PairingDevice::validate() const {
    require(isAcceptableDeviceName(name), PairingError::invalidProof);
    require(publicKey.size() == 65, PairingError::invalidProof);
    // The parsed key is dropped; the call matters only for its exception.
    crypto::P256PublicKey::fromUncompressed(publicKey);
}

bool operator==(const PairingDevice& a, const PairingDevice& b) {
    return a.id == b.id && text::canonicallyEquivalent(a.name, b.name) && a.kind == b.kind &&
           a.publicKey == b.publicKey;
}

}  // namespace vantely
