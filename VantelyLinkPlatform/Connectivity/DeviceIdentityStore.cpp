#include "VantelyLinkPlatform/Connectivity/DeviceIdentityStore.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "Platform/Text/Unicode.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// The longest device name a signer hands out, in user-perceived characters.
constexpr std::size_t signerDeviceNameLength = 64;

[[noreturn]] void failIdentityStorage(IdentityStorageError error) { throw IdentityStorageFailure(error); }

/// Records a keychain call that failed for a reason other than a missing,
/// existing or oversized item. The store gives no system error code, so the
/// event carries the keychain's own outcome as the pairing layer names it.
void reportKeychainFailure(PairingError outcome) {
    try {
        AccessDiagnostics::record(AccessDiagnosticEvent::make(UUID::random(), AccessDiagnosticEvent::Stage::identity,
                                                              AccessDiagnosticEvent::Outcome::failed,
                                                              std::make_exception_ptr(PairingFailure(outcome))));
    } catch (...) {
        // A report never changes what the operation comes to.
    }
}

/// `work` of `store`, which the awaitable holds until the work ends, so a
/// closure's result outlives the closure safely.
template <class T>
asio::awaitable<T> whileStoreLives(std::shared_ptr<DeviceIdentityStore> store, asio::awaitable<T> work) {
    (void)store;
    co_return co_await std::move(work);
}

/// A signer's device record: the stored identity under the first 64
/// user-perceived characters of `name`.
asio::awaitable<PairingDevice> signerDevice(std::shared_ptr<DeviceIdentityStore> store, std::string name,
                                            bool creating) {
    std::optional<LinkDeviceIdentity> found;
    if (creating) {
        auto created = store->loadOrCreate();
        found = co_await std::move(created);
    } else {
        auto existing = store->loadExisting();
        found = co_await std::move(existing);
    }
    if (!found) failIdentityStorage(IdentityStorageError::unavailable);
    co_return PairingDevice{found->id, text::firstGraphemeClusters(name, signerDeviceNameLength),
                            PairingDevice::Kind::mac, std::move(found->publicKey)};
}

}  // namespace

DeviceIdentityStore::DeviceIdentityStore(std::string service, std::shared_ptr<keychain::KeychainItemStore> items,
                                         const asio::any_io_executor& executor)
    : actor_(executor), service_(std::move(service)), item_(std::move(items), service_) {}

std::shared_ptr<DeviceIdentityStore> DeviceIdentityStore::create(std::string service,
                                                                 std::shared_ptr<keychain::KeychainItemStore> items,
                                                                 asio::any_io_executor executor) {
    return std::shared_ptr<DeviceIdentityStore>(
        new DeviceIdentityStore(std::move(service), std::move(items), executor));
}

std::shared_ptr<DeviceIdentityStore> DeviceIdentityStore::live(std::string service) {
    auto root = keychain::FileKeychainItemStore::defaultRoot(files::UserEnvironment::ofProcess());
    return create(std::move(service), std::make_shared<keychain::FileKeychainItemStore>(std::move(root)));
}

asio::awaitable<std::optional<LinkDeviceIdentity>> DeviceIdentityStore::cached() {
    return actor_.run([this]() -> asio::awaitable<std::optional<LinkDeviceIdentity>> { co_return cached_; });
}

LinkIdentityClient DeviceIdentityStore::identityClient() {
    auto self = shared_from_this();
    return LinkIdentityClient{
        [self]() { return whileStoreLives(self, self->loadExisting()); },
        [self]() { return whileStoreLives(self, self->loadOrCreate()); },
    };
}

PairingSigner DeviceIdentityStore::signer(std::string name, bool creating) {
    auto self = shared_from_this();
    return PairingSigner{
        [self, name = std::move(name), creating]() { return signerDevice(self, name, creating); },
        [self, creating](Bytes bytes) { return whileStoreLives(self, self->sign(std::move(bytes), creating)); },
    };
}

asio::awaitable<PeerTLSIdentity> DeviceIdentityStore::tlsIdentity() {
    return actor_.run([this]() -> asio::awaitable<PeerTLSIdentity> {
        auto key = requireRecord().signingKey();
        co_return PeerTLSIdentity(key, std::chrono::system_clock::now());
    });
}

asio::awaitable<Bytes> DeviceIdentityStore::sign(Bytes bytes, bool creating) {
    return actor_.run(
        [this, bytes = std::move(bytes), creating]() -> asio::awaitable<Bytes> { co_return signNow(bytes, creating); });
}

asio::awaitable<std::optional<LinkDeviceIdentity>> DeviceIdentityStore::loadExisting() {
    return actor_.run([this]() -> asio::awaitable<std::optional<LinkDeviceIdentity>> { co_return loadExistingNow(); });
}

asio::awaitable<LinkDeviceIdentity> DeviceIdentityStore::loadOrCreate() {
    return actor_.run([this]() -> asio::awaitable<LinkDeviceIdentity> { co_return loadOrCreateNow(); });
}

std::optional<LinkDeviceIdentity> DeviceIdentityStore::loadExistingNow() {
    if (cached_) return cached_;
    auto data = readRecord();
    if (!data) return std::nullopt;
    cached_ = StoredDeviceIdentity::decode(*data).linkIdentity();
    return cached_;
}

LinkDeviceIdentity DeviceIdentityStore::loadOrCreateNow() {
    if (cached_) return *cached_;
    if (auto data = readRecord()) {
        // An item that cannot be used fails here and is left as it is.
        cached_ = StoredDeviceIdentity::decode(*data).linkIdentity();
        return *cached_;
    }
    DeviceIdentity created{UUID::random(), crypto::P256PrivateKey::generateCompactRepresentable()};
    switch (item_.add(created)) {
    case DeviceIdentityItem::Addition::added:
        cached_ = StoredDeviceIdentity{StoredDeviceIdentity::currentVersion, created.id,
                                       created.privateKey.rawRepresentation()}
                      .linkIdentity();
        break;
    case DeviceIdentityItem::Addition::duplicate: {
        // Another store or process added its identity first: that one is
        // this device's, and the key made here is dropped.
        auto data = readRecord();
        if (!data) failIdentityStorage(IdentityStorageError::unavailable);
        cached_ = StoredDeviceIdentity::decode(*data).linkIdentity();
        break;
    }
    case DeviceIdentityItem::Addition::failed:
        reportKeychainFailure(PairingError::unavailable);
        failIdentityStorage(IdentityStorageError::unavailable);
    }
    return *cached_;
}

Bytes DeviceIdentityStore::signNow(ByteView bytes, bool creating) {
    if (creating) loadOrCreateNow();
    // The key is read for each signature, whatever this store remembers.
    return requireRecord().signingKey().sign(bytes).der();
}

std::optional<Bytes> DeviceIdentityStore::readRecord() {
    auto found = item_.read();
    switch (found.outcome) {
    case DeviceIdentityItem::Read::Outcome::found: return std::move(found.data);
    case DeviceIdentityItem::Read::Outcome::notFound: return std::nullopt;
    case DeviceIdentityItem::Read::Outcome::tooLarge: break;
    case DeviceIdentityItem::Read::Outcome::failed: reportKeychainFailure(PairingError::corruptState); break;
    }
    failIdentityStorage(IdentityStorageError::unavailable);
}

StoredDeviceIdentity DeviceIdentityStore::requireRecord() {
    auto data = readRecord();
    if (!data) failIdentityStorage(IdentityStorageError::unavailable);
    return StoredDeviceIdentity::decode(*data);
}

}  // namespace vantely
