#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Keychain/KeychainItemStore.hpp"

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
/// upper-case text, the 32-byte private scalar as base64), at most 4096
/// bytes. The item is only ever added, never replaced, so creators racing
/// each other, in this process or in others, all end with the identity of
/// whoever added first.
///
/// Two views: `load` and `loadOrCreate` for the pairing keychain, whose
/// errors are PairingFailure unless said otherwise; `read` and `add` hand out
/// what the store found or did, for the identity store that reports those
/// outcomes apart. Blocking, like the store under it.
class DeviceIdentityItem {
public:
    static constexpr std::string_view service = "com.quenvik.vantely.link.identity";
    static constexpr std::string_view account = "user-device-identity-v1";
    /// The most data the item may hold; a record is about 120 bytes.
    static constexpr std::size_t maximumLength = 4096;

    /// What one read of the item found.
    struct Read {
        /// `tooLarge`: an item of more than maximumLength bytes; `failed`: the
        /// store could not read it as an item of this user's.
        VANTELY_NESTED_ENUM(Outcome, found, notFound, tooLarge, failed)

        Outcome outcome = Outcome::notFound;
        /// The item's data when found.
        Bytes data;
    };
    /// What an add came to: the item added, one there already (left as it
    /// is), or the store could not write it.
    VANTELY_NESTED_ENUM(Addition, added, duplicate, failed)

    explicit DeviceIdentityItem(std::shared_ptr<keychain::KeychainItemStore> store);
    /// The item of `itemService`, the same account.
    DeviceIdentityItem(std::shared_ptr<keychain::KeychainItemStore> store, std::string itemService);

    /// The stored identity, or nothing when there is none yet. `corruptState`
    /// for an item that is not this record or cannot be read (its contents
    /// never reach the error); a stored key off the curve fails with
    /// crypto::KeyParsingError.
    std::optional<DeviceIdentity> load() const;
    /// The stored identity, creating it when there is none: a new random
    /// identifier and key, added only if still absent, then read back.
    /// `unavailable` when the store cannot add it or loses it at once.
    DeviceIdentity loadOrCreate() const;

    /// The item's data as the store has it, nothing decoded.
    Read read() const;
    /// Adds `identity` in the item's stored form unless an item exists.
    Addition add(const DeviceIdentity& identity) const;

private:
    std::shared_ptr<keychain::KeychainItemStore> store_;
    keychain::KeychainItemName name_;
};

}  // namespace vantely
