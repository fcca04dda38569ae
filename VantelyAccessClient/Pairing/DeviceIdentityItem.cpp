#include "VantelyAccessClient/Pairing/DeviceIdentityItem.hpp"

#include <utility>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {
namespace {

/// The item's stored form; it holds the private key, so it never leaves this file.
struct DeviceIdentityRecord {
    static constexpr int currentVersion = 1;

    int version = currentVersion;
    UUID id;
    Bytes privateKey;

    static constexpr auto codingFields() {
        return std::tuple{coding::field("version", &DeviceIdentityRecord::version),
                          coding::field("id", &DeviceIdentityRecord::id),
                          coding::field("privateKey", &DeviceIdentityRecord::privateKey)};
    }
};

/// The record in stored data; anything else is `corruptState`, since a
/// decoder's message could quote what it read.
DeviceIdentityRecord decodeIdentity(const Bytes& data) {
    try {
        auto record = coding::decodeJSON<DeviceIdentityRecord>(textOf(data), PairingKeychainItem::maximumLength);
        if (record.version == DeviceIdentityRecord::currentVersion) return record;
    } catch (const coding::DecodingError&) {
    }
    fail(PairingError::corruptState);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const DeviceIdentity&) { return out << "DeviceIdentity(<redacted>)"; }

DeviceIdentityItem::DeviceIdentityItem(std::shared_ptr<keychain::KeychainItemStore> store)
    : item_(std::move(store), keychain::KeychainItemName(std::string(service), std::string(account))) {}

std::optional<DeviceIdentity> DeviceIdentityItem::load() const {
    auto data = item_.read();
    if (!data) return std::nullopt;
    auto record = decodeIdentity(*data);
    return DeviceIdentity{record.id, crypto::P256PrivateKey::fromRaw(record.privateKey)};
}

DeviceIdentity DeviceIdentityItem::loadOrCreate() const {
    if (auto stored = load()) return std::move(*stored);
    auto key = crypto::P256PrivateKey::generate();
    DeviceIdentityRecord created{DeviceIdentityRecord::currentVersion, UUID::random(), key.rawRepresentation()};
    // Add only: a creator that lost the race keeps the winner's identity.
    item_.write(PairingCrypto::canonicalJSON(created), true);
    auto stored = load();
    require(stored.has_value(), PairingError::unavailable);
    return std::move(*stored);
}

}  // namespace vantely
