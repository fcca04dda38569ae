#pragma once

#include <string>
#include <string_view>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"

namespace vantely {

/// One device's identity in a group: the administrator, a member, the signer of
/// a message or a party of a temporary share.
struct PairingDevice {
    /// A `mac` can be a host; tablets and phones only control.
    VANTELY_NESTED_ENUM(Kind, mac, iPad, iPhone)

    UUID id;
    std::string name;
    Kind kind = Kind::mac;
    /// P-256 signing key, 65-byte uncompressed form.
    Bytes publicKey;

    /// Name of 1 to 64 characters within 256 UTF-8 bytes and without control or
    /// format characters, and a 65-byte key that parses. Fails with
    /// `PairingError::invalidProof`, or with `crypto::KeyParsingError` for a
    /// 65-byte key that is not a point on the curve.
    void validate() const;

    static constexpr auto codingFields() {
        return std::tuple{coding::field("id", &PairingDevice::id), coding::field("name", &PairingDevice::name),
                          coding::field("kind", &PairingDevice::kind),
                          coding::field("publicKey", &PairingDevice::publicKey)};
    }

    /// Names compare by canonical equivalence, keys byte for byte.
    friend bool operator==(const PairingDevice& a, const PairingDevice& b);
};

/// True when any scalar of `text` is in general category Cc or Cf.
bool containsControlCharacters(std::string_view text);

/// The device-name rule shared by device records and join links.
bool isAcceptableDeviceName(std::string_view name);

}  // namespace vantely
