#include "VantelyAccessClient/Pairing/DeviceIdentityItem.hpp"

#include <utility>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {
namespace {

using keychain::KeychainStatus;

/// How much a read takes in before it refuses: well past the item's bound, so
/// an item that is merely too long stays apart from one the store cannot
/// read; anything longer still counts as unreadable.
constexpr std::size_t identityReadLimit = 1'000'000;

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
        auto record = coding::decodeJSON<DeviceIdentityRecord>(textOf(data), DeviceIdentityItem::maximumLength);
        if (record.version == DeviceIdentityRecord::currentVersion) return record;
    } catch (const coding::DecodingError&) {
    }
    fail(PairingError::corruptState);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const DeviceIdentity&) { return out << "DeviceIdentity(<redacted>)"; }

DeviceIdentityItem::DeviceIdentityItem(std::shared_ptr<keychain::KeychainItemStore> store)
    : DeviceIdentityItem(std::move(store), std::string(service)) {}

DeviceIdentityItem::DeviceIdentityItem(std::shared_ptr<keychain::KeychainItemStore> store, std::string itemService)
    : store_(std::move(store)), name_(std::move(itemService), std::string(account)) {}

std::optional<DeviceIdentity> DeviceIdentityItem::load() const {
    auto found = read();
    if (found.outcome == Read::Outcome::notFound) return std::nullopt;
    require(found.outcome == Read::Outcome::found, PairingError::corruptState);
    auto record = decodeIdentity(found.data);
    return DeviceIdentity{record.id, crypto::P256PrivateKey::fromRaw(record.privateKey)};
}

DeviceIdentity DeviceIdentityItem::loadOrCreate() const {
    if (auto stored = load()) return std::move(*stored);
    // Add only: a creator that lost the race keeps the winner's identity.
    auto added = add(DeviceIdentity{UUID::random(), crypto::P256PrivateKey::generate()});
    require(added != Addition::failed, PairingError::unavailable);
    auto stored = load();
    require(stored.has_value(), PairingError::unavailable);
    return std::move(*stored);
}

DeviceIdentityItem::Read DeviceIdentityItem::read() const {
    auto found = store_->read(name_, identityReadLimit);
    switch (found.status) {
    case KeychainStatus::itemNotFound: return {Read::Outcome::notFound, {}};
    case KeychainStatus::success:
        if (found.data.size() > maximumLength) return {Read::Outcome::tooLarge, {}};
        return {Read::Outcome::found, std::move(found.data)};
    default: return {Read::Outcome::failed, {}};
    }
}

DeviceIdentityItem::Addition DeviceIdentityItem::add(const DeviceIdentity& identity) const {
    DeviceIdentityRecord record{DeviceIdentityRecord::currentVersion, identity.id,
                                identity.privateKey.rawRepresentation()};
    switch (store_->add(name_, PairingCrypto::canonicalJSON(record))) {
    case KeychainStatus::success: return Addition::added;
    case KeychainStatus::duplicateItem: return Addition::duplicate;
    default: return Addition::failed;
    }
}

}  // namespace vantely
