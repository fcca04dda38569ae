#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Keychain/KeychainItemStore.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Pairing/DeviceIdentityItem.hpp"
#include "VantelyAccessClient/Pairing/PairingGroupsRecord.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychainItem.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessClient/Relay/PairingPersistence.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"

namespace vantely {

/// The device's pairing state in the keychain: the device groups of one
/// keychain service in its "groups-v1" item, and the device's signing
/// identity (the system's one device identity item, whatever the service),
/// handed out as a signer, a storage record for the pairing coordinator, a
/// device record and a TLS identity.
///
/// Nothing is cached: every operation reads the items afresh, and every
/// stored bundle is verified on each load. Saves and replacements hold the
/// groups item's lock around their read-modify-write, so instances over the
/// same items, in this process or in others, never write back a record that
/// misses another's change. Items are never deleted.
///
/// An actor: operations run one at a time on its strand, and none suspends
/// once running; the store blocks there, so the strand belongs on an
/// executor meant for blocking work. Errors are PairingFailure unless said
/// otherwise: `corruptState` for an item that cannot be read, `capacity` for
/// one over 1,000,000 bytes or more than 32 joined groups, `unavailable` when
/// the store cannot write; decoding, verification and key errors pass on
/// unchanged.
class PairingKeychain : public std::enable_shared_from_this<PairingKeychain> {
public:
    using GroupsRecord = PairingGroupsRecord;

    /// The application's pairing store, and the worker's own policy store.
    static constexpr std::string_view pairingService = "com.quenvik.vantely.link.pairing";
    static constexpr std::string_view workerPolicyService = "com.quenvik.vantely.link.worker-policy";
    static constexpr std::string_view groupsAccount = "groups-v1";

    /// A keychain for `service` over `store`, running on a strand of
    /// `executor` (by default the pool for blocking work).
    static std::shared_ptr<PairingKeychain> create(std::string service,
                                                   std::shared_ptr<keychain::KeychainItemStore> store,
                                                   runtime::asio::any_io_executor executor = blockingWorkExecutor());

    const std::string& service() const { return service_; }

    /// A signer whose closures hold this keychain and run `device` with the
    /// given name and kind, and `sign`.
    PairingSigner signer(std::string name, PairingDevice::Kind kind);
    /// The coordinator's storage: loadOwner and loadJoined read `loadGroups`;
    /// saveOwner and saveJoined run `saveGroup`, replaceOwner
    /// `replaceOwnerGroup`. Its closures hold this keychain.
    PairingPersistence persistence();

    /// A TLS identity made from the signing key, valid around now.
    runtime::asio::awaitable<PeerTLSIdentity> peerTLSIdentity();
    /// This device's record under `name` and `kind`: the identity's id and the
    /// key's 65-byte public form.
    runtime::asio::awaitable<PairingDevice> device(std::string name, PairingDevice::Kind kind);
    /// DER ECDSA P-256/SHA-256 signature of `bytes` with the signing key.
    runtime::asio::awaitable<Bytes> sign(Bytes bytes);
    /// The device identity, created on first use.
    runtime::asio::awaitable<DeviceIdentity> loadOrCreateIdentity();

    /// The stored groups, every bundle verified; none stored: an empty record.
    runtime::asio::awaitable<GroupsRecord> loadGroups();
    /// Verifies `bundle` and stores it as the owner group or a joined group
    /// (PairingGroupsRecord::savingGroup); on any failure nothing is written.
    runtime::asio::awaitable<void> saveGroup(GroupBundle bundle, bool asOwner);
    /// Verifies `bundle` and makes it the owner group
    /// (PairingGroupsRecord::replacingOwner); on any failure nothing is written.
    runtime::asio::awaitable<void> replaceOwnerGroup(GroupBundle bundle);

private:
    PairingKeychain(std::string service, std::shared_ptr<keychain::KeychainItemStore> store,
                    const runtime::asio::any_io_executor& executor);

    GroupsRecord readGroups() const;
    /// Under the groups item's lock: reads, changes and writes back the record.
    void changeGroups(const std::function<GroupsRecord(const GroupsRecord&)>& change);

    runtime::Actor actor_;
    const std::string service_;
    const DeviceIdentityItem identity_;
    const PairingKeychainItem groups_;
};

}  // namespace vantely
