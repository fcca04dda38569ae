/*
 * Runs the pairing operations on an actor and ties the groups item to the rules of its record.
 * Reading decodes and verifies the stored record; saving verifies the incoming bundle, then takes
 * the item's lock, reads, applies the record's change and writes the result. The signer and the
 * persistence record are sets of closures that share ownership of the keychain and lead back to
 * these same operations. Device records, signatures and TLS identities all come from the one
 * identity item, which is created if absent.
 */
#include "VantelyAccessClient/Pairing/PairingKeychain.hpp"

#include <utility>

namespace vantely {

namespace asio = runtime::asio;

// The item name is built from the member `service_`, since the parameter has been moved from by
// then. This relies on `service_` being declared before `groups_`. The store is copied into
// `identity_` first and moved only at its last use.
PairingKeychain::PairingKeychain(std::string service, std::shared_ptr<keychain::KeychainItemStore> store,
                                 const asio::any_io_executor& executor)
    : actor_(executor),
      service_(std::move(service)),
      identity_(store),
      groups_(std::move(store), keychain::KeychainItemName(service_, std::string(groupsAccount))) {}

std::shared_ptr<PairingKeychain> PairingKeychain::create(std::string service,
                                                         std::shared_ptr<keychain::KeychainItemStore> store,
                                                         asio::any_io_executor executor) {
    // The constructor is private, so `std::make_shared` could not call it.
    return std::shared_ptr<PairingKeychain>(new PairingKeychain(std::move(service), std::move(store), executor));
}

PairingSigner PairingKeychain::signer(std::string name, PairingDevice::Kind kind) {
    // Needs a keychain already owned by a `shared_ptr`, as `create` returns; otherwise
    // `shared_from_this` throws.
    auto self = shared_from_this();
    return PairingSigner{
        [self, name = std::move(name), kind]() { return self->device(name, kind); },
        [self](Bytes bytes) { return self->sign(std::move(bytes)); },
    };
}

PairingPersistence PairingKeychain::persistence() {
    auto self = shared_from_this();
    auto loadOwner = [self]() -> asio::awaitable<std::optional<GroupBundle>> {
        // Loads the whole record for one half of it. The owner and the joined groups therefore
        // come from separate reads, and a save may fall between them.
        auto record = co_await self->loadGroups();
        co_return std::move(record.owner);
    };
    auto loadJoined = [self]() -> asio::awaitable<std::vector<GroupBundle>> {
        auto record = co_await self->loadGroups();
        co_return std::move(record.joined);
    };
    return PairingPersistence(
        std::move(loadOwner), [self](GroupBundle bundle) { return self->saveGroup(std::move(bundle), true); },
        std::move(loadJoined), [self](GroupBundle bundle) { return self->saveGroup(std::move(bundle), false); },
        [self](GroupBundle bundle) { return self->replaceOwnerGroup(std::move(bundle)); });
}

asio::awaitable<PeerTLSIdentity> PairingKeychain::peerTLSIdentity() {
    // The closure captures a plain `this`, as in the other operations here, so the caller must
    // hold the keychain until the awaitable has finished.
    return actor_.run([this]() -> asio::awaitable<PeerTLSIdentity> {
        co_return PeerTLSIdentity(identity_.loadOrCreate().privateKey);
    });
}

asio::awaitable<PairingDevice> PairingKeychain::device(std::string name, PairingDevice::Kind kind) {
    return actor_.run([this, name = std::move(name), kind]() -> asio::awaitable<PairingDevice> {
        auto identity = identity_.loadOrCreate();
        // The id and the public key come from a single load, so they belong to the same identity.
        co_return PairingDevice{identity.id, name, kind, identity.privateKey.publicKey().uncompressed()};
    });
}

asio::awaitable<Bytes> PairingKeychain::sign(Bytes bytes) {
    return actor_.run([this, bytes = std::move(bytes)]() -> asio::awaitable<Bytes> {
        co_return identity_.loadOrCreate().privateKey.sign(bytes).der();
    });
}

asio::awaitable<DeviceIdentity> PairingKeychain::loadOrCreateIdentity() {
    return actor_.run([this]() -> asio::awaitable<DeviceIdentity> { co_return identity_.loadOrCreate(); });
}

asio::awaitable<PairingKeychain::GroupsRecord> PairingKeychain::loadGroups() {
    return actor_.run([this]() -> asio::awaitable<GroupsRecord> { co_return readGroups(); });
}

asio::awaitable<void> PairingKeychain::saveGroup(GroupBundle bundle, bool asOwner) {
    return actor_.run([this, bundle = std::move(bundle), asOwner]() -> asio::awaitable<void> {
        // Checked before the lock is taken, because the record's own rules test only how the
        // bundle extends stored ones.
        bundle.verify();
        // Capturing by reference is sound here, as `changeGroups` calls the function before it
        // returns.
        changeGroups([&](const GroupsRecord& record) { return record.savingGroup(bundle, asOwner); });
        co_return;
    });
}

asio::awaitable<void> PairingKeychain::replaceOwnerGroup(GroupBundle bundle) {
    return actor_.run([this, bundle = std::move(bundle)]() -> asio::awaitable<void> {
        bundle.verify();
        changeGroups([&](const GroupsRecord& record) { return record.replacingOwner(bundle); });
        co_return;
    });
}

PairingKeychain::GroupsRecord PairingKeychain::readGroups() const {
    auto data = groups_.read();
    return data ? GroupsRecord::decodeVerified(*data) : GroupsRecord{};
}

void PairingKeychain::changeGroups(const std::function<GroupsRecord(const GroupsRecord&)>& change) {
    // Other instances, here or in other processes, write the same item: the
    // lock keeps each read-modify-write whole.
    auto held = groups_.lock();
    // Reading, changing and encoding all finish before the write begins, so an error in any of
    // them leaves the item untouched. The `false` makes the write replace an existing item.
    groups_.write(change(readGroups()).encoded(), false);
}

}  // namespace vantely
