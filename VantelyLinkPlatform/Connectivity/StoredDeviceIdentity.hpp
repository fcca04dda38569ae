#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Crypto/P256.hpp"
#include "VantelyLinkCore/LinkDeviceIdentity.hpp"

namespace vantely {

/// The data of the device identity item as the identity store reads it: a
/// JSON object of "version", "id" (the UUID's text, either case) and
/// "privateKey" (base64 of the 32-byte P-256 scalar), in any key order,
/// other keys ignored. It holds the private key, so it prints only as
/// "StoredDeviceIdentity(<redacted>)".
struct StoredDeviceIdentity {
    static constexpr std::int64_t currentVersion = 1;
    /// The longest record a decoder takes.
    static constexpr std::size_t maximumLength = 4096;

    std::int64_t version = currentVersion;
    UUID id;
    Bytes privateKey;

    /// A record checked as the store keeps it: at most 4096 bytes and version
    /// 1 (else IdentityStorageFailure(invalidRecord)), its key a valid P-256
    /// scalar. Decoding errors (coding::DecodingError) and the key's
    /// (crypto::KeyParsingError) pass on as they are; neither quotes the record.
    static StoredDeviceIdentity decode(ByteView data);

    /// The signing key the record holds; crypto::KeyParsingError when it is
    /// not a 32-byte scalar within the curve's order.
    crypto::P256PrivateKey signingKey() const;
    /// The identity the link shows: the id, the 65-byte uncompressed public
    /// key and its SHA-256 in 64 upper-case hexadecimal digits. Throws as
    /// signingKey().
    LinkDeviceIdentity linkIdentity() const;

    static constexpr auto codingFields() {
        return std::tuple{coding::field("version", &StoredDeviceIdentity::version),
                          coding::field("id", &StoredDeviceIdentity::id),
                          coding::field("privateKey", &StoredDeviceIdentity::privateKey)};
    }
};

std::ostream& operator<<(std::ostream& out, const StoredDeviceIdentity&);

}  // namespace vantely
