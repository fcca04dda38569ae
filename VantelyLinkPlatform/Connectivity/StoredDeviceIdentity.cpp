/*
 * Turns a stored JSON record into a checked device identity and derives the public identity from
 * its private key. Decoding and derivation both parse the key through signingKey, so a key that
 * passes decode also serves linkIdentity as long as the record is unchanged.
 */
#include "VantelyLinkPlatform/Connectivity/StoredDeviceIdentity.hpp"

#include <ostream>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Crypto/Hashing.hpp"
#include "VantelyLinkPlatform/Connectivity/IdentityStorageError.hpp"

namespace vantely {
namespace {

/// Two upper-case hexadecimal digits per byte, no separators.
std::string fingerprintDigits(ByteView bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        // High half first: the byte 0xA7 gives digits[10] and then digits[7], "A7".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

}  // namespace

StoredDeviceIdentity StoredDeviceIdentity::decode(ByteView data) {
    // Tested before parsing, so a record of 4097 bytes fails as invalidRecord without reaching the
    // decoder.
    if (data.size() > maximumLength) throw IdentityStorageFailure(IdentityStorageError::invalidRecord);
    auto record = coding::decodeJSON<StoredDeviceIdentity>(textOf(data), maximumLength);
    if (record.version != currentVersion) throw IdentityStorageFailure(IdentityStorageError::invalidRecord);
    // Proves the key: a record whose key cannot sign is no identity.
    record.signingKey();
    return record;
}

crypto::P256PrivateKey StoredDeviceIdentity::signingKey() const { return crypto::P256PrivateKey::fromRaw(privateKey); }

LinkDeviceIdentity StoredDeviceIdentity::linkIdentity() const {
    auto publicKey = signingKey().publicKey().uncompressed();
    // The digest has to be taken before the next line moves publicKey away.
    auto fingerprint = fingerprintDigits(crypto::sha256(publicKey));
    return LinkDeviceIdentity{id, std::move(publicKey), std::move(fingerprint)};
}

std::ostream& operator<<(std::ostream& out, const StoredDeviceIdentity&) {
    return out << "StoredDeviceIdentity(<redacted>)";
}

}  // namespace vantely
