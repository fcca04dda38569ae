#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

#include "Platform/Core/UUID.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Keychain/KeychainItemStore.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychainItem.hpp"

namespace vantely {

/// This device's one signing identity: its device identifier and its P-256
/// key. Prints as "DeviceIdentity(<redacted>)".
struct DeviceIdentity {
    UUID id;
    crypto::P256PrivateKey privateKey;
};

std::ostream& operator<<(std::ostream& out, const DeviceIdentity&);

/// The keychain item that holds the device identity for the whole system
/// (pairing, the device's TLS identity, every signed message): service
/// "com.quenvik.vantely.link.identity", account "user-device-identity-v1",
/// data `{"id":…,"privateKey":…,"version":1}` in canonical JSON (the id as
/// upper-case text, the 32-byte private scalar as base64). The item is only
/// ever added, never replaced, so creators racing each other, in this process
/// or in others, all end with the identity of whoever added first.
/// Blocking, like the store under it. Errors are PairingFailure unless said
/// otherwise.
class DeviceIdentityItem {
public:
    static constexpr std::string_view service = "com.quenvik.vantely.link.identity";
    static constexpr std::string_view account = "user-device-identity-v1";

    explicit DeviceIdentityItem(std::shared_ptr<keychain::KeychainItemStore> store);

    /// The stored identity, or nothing when there is none yet. `corruptState`
    /// for an item that is not this record (its contents never reach the
    /// error); a stored key off the curve fails with crypto::KeyParsingError.
    std::optional<DeviceIdentity> load() const;
    /// The stored identity, creating it when there is none: a new random
    /// identifier and key, added only if still absent, then read back.
    /// `unavailable` when the store cannot add it or loses it at once.
    DeviceIdentity loadOrCreate() const;

private:
    PairingKeychainItem item_;
};

}  // namespace vantely
