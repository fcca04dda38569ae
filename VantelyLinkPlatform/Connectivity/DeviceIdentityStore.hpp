#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Keychain/KeychainItemStore.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Pairing/DeviceIdentityItem.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyLinkCore/LinkDeviceIdentity.hpp"
#include "VantelyLinkCore/LinkIdentityClient.hpp"
#include "VantelyLinkPlatform/Connectivity/IdentityStorageError.hpp"
#include "VantelyLinkPlatform/Connectivity/StoredDeviceIdentity.hpp"

namespace vantely {

/// This device's identity, a UUID and a P-256 signing key, as the link, the
/// signed messages and the host's TLS listeners use it: a view of the one
/// device identity item (DeviceIdentityItem), shared by every store and
/// process over the same keychain. loadOrCreate() is the only writer, and it
/// only adds: when two creators race, the second add finds the first's item
/// and adopts it, so every store ends with the same identity. Nothing updates
/// or deletes the item, and an item that cannot be used is never replaced.
///
/// Each store remembers the identity of its first successful loadExisting()
/// or loadOrCreate() and returns it from then on without reading the
/// keychain, for the life of the store; sign() and tlsIdentity() read the
/// item on every call.
///
/// Failures: IdentityStorageFailure(unavailable) when an identity is required
/// and none is stored, or the keychain cannot read (an item over 4096 bytes
/// among them) or add it; invalidRecord for a record of another version;
/// decoding errors (coding::DecodingError) and key errors
/// (crypto::KeyParsingError) of a stored record pass on as they are, and so
/// do the TLS identity's. A keychain read or add that fails for any other
/// reason than a missing, existing or oversized item is recorded as one
/// diagnostic event (stage `identity`, outcome `failed`). A failed operation
/// leaves the remembered identity as it was.
///
/// An actor: operations run one at a time on its strand and none suspends
/// once running; the keychain blocks there, so the strand belongs on an
/// executor meant for blocking work.
class DeviceIdentityStore : public std::enable_shared_from_this<DeviceIdentityStore> {
public:
    /// The service every store of the system names.
    static constexpr std::string_view identityService = DeviceIdentityItem::service;

    /// A store over `service`'s identity item in `items`, running on a strand
    /// of `executor`; nothing is read until an operation runs.
    static std::shared_ptr<DeviceIdentityStore> create(
        std::string service, std::shared_ptr<keychain::KeychainItemStore> items,
        runtime::asio::any_io_executor executor = blockingWorkExecutor());
    /// A store over the user's keychain (FileKeychainItemStore's default
    /// root). Throws std::system_error when the user has no data folder.
    static std::shared_ptr<DeviceIdentityStore> live(std::string service = std::string(identityService));

    const std::string& service() const { return service_; }

    /// The identity remembered so far, if any.
    runtime::asio::awaitable<std::optional<LinkDeviceIdentity>> cached();
    /// The link's client: loadOrCreate and loadExisting of this store, whose
    /// closures hold it.
    LinkIdentityClient identityClient();
    /// A signer over this store, whose closures hold it. Its identity: with
    /// `creating`, loadOrCreate(); without, loadExisting(), unavailable when
    /// none; a `mac` record under the first 64 user-perceived characters of
    /// `name` (std::invalid_argument for a name that is not UTF-8), not
    /// otherwise checked. Its signBytes: sign() with the same `creating`.
    PairingSigner signer(std::string name, bool creating);
    /// A TLS identity made from the stored key, valid around now; a new one
    /// (and certificate) on each call. Never creates; unavailable when no
    /// identity is stored.
    runtime::asio::awaitable<PeerTLSIdentity> tlsIdentity();
    /// DER ECDSA P-256/SHA-256 signature of `bytes` with the stored key, read
    /// for this call. With `creating`, runs loadOrCreate() first; without,
    /// unavailable when no identity is stored.
    runtime::asio::awaitable<Bytes> sign(Bytes bytes, bool creating);
    /// The stored identity, or none when nothing is stored; never writes.
    runtime::asio::awaitable<std::optional<LinkDeviceIdentity>> loadExisting();
    /// The stored identity, created and added first when none is stored.
    runtime::asio::awaitable<LinkDeviceIdentity> loadOrCreate();

private:
    DeviceIdentityStore(std::string service, std::shared_ptr<keychain::KeychainItemStore> items,
                        const runtime::asio::any_io_executor& executor);

    // On the strand, without suspending.
    std::optional<LinkDeviceIdentity> loadExistingNow();
    LinkDeviceIdentity loadOrCreateNow();
    Bytes signNow(ByteView bytes, bool creating);
    /// The item's record: none when there is no item; unavailable when it
    /// cannot be read or is over 4096 bytes (only the former reported).
    std::optional<Bytes> readRecord();
    /// The stored record, checked; unavailable when there is none.
    StoredDeviceIdentity requireRecord();

    runtime::Actor actor_;
    const std::string service_;
    const DeviceIdentityItem item_;
    std::optional<LinkDeviceIdentity> cached_;
};

}  // namespace vantely
