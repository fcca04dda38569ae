#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Pairing/PairingPreview.hpp"
#include "VantelyAccessClient/Pairing/PairingProgress.hpp"
#include "VantelyAccessClient/Pairing/PendingPairingDevice.hpp"
#include "VantelyAccessClient/Relay/PairingPersistence.hpp"
#include "VantelyAccessClient/Relay/PairingTransport.hpp"
#include "VantelyAccessProtocol/DevicePairingLink.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"

namespace vantely {

/// Pairs this device with the owner's other devices through the pairing
/// service, on both sides: as owner it keeps this Mac's group, issues join
/// links and admits claiming devices; as claimant it joins another group
/// through a join link. It also reads the stored groups and changes them.
///
/// An actor: every operation runs on its own strand and is reentrant at each
/// await of the signer, the storage, a transport or the owner-policy
/// callback. Work on the owner's invitation and on a join is tied to a
/// generation; when the invitation or the join is replaced while the work
/// waits, or its task is cancelled, it ends with runtime::TaskCancelled and
/// changes nothing more. One invitation is created, one claim sent and one
/// group change made at a time (a second is `conflict`); concurrent host
/// preparations share one task, which the waiters cannot cancel and which
/// keeps the coordinator alive until it ends.
///
/// Failures are PairingFailure, or the signer's, storage's and transport's
/// own errors unchanged. Nothing is logged.
class PairingCoordinator : public std::enable_shared_from_this<PairingCoordinator> {
public:
    using TransportFactory = std::function<PairingTransport(const URL&)>;
    using OwnerPolicyChanged = std::function<runtime::asio::awaitable<void>(GroupBundle)>;
    /// Whole seconds since 1970.
    using Now = std::function<std::int64_t()>;

    struct Dependencies {
        PairingSigner signer;
        PairingPersistence storage;
        /// The service origin, written into every join link this device issues.
        URL origin;
        /// Carries every owner and group command; none: the transport of `origin`.
        std::optional<PairingTransport> ownerTransport;
        /// Whether plain http to a loopback host is an acceptable origin.
        bool allowLocalHTTP = false;
        /// The transport of a join link's origin; none: the live transport.
        TransportFactory transportFactory;
        /// Told of each new owner-group bundle before it is saved.
        OwnerPolicyChanged onOwnerPolicyChanged;
        Now now;
    };

    /// Throws PairingFailure(invalidLink) when no owner transport is given
    /// and `origin` is not an acceptable pairing-service origin. The default
    /// transports run their requests on `executor`.
    static std::shared_ptr<PairingCoordinator> create(runtime::asio::any_io_executor executor,
                                                      Dependencies dependencies);
    PairingCoordinator(const PairingCoordinator&) = delete;
    PairingCoordinator& operator=(const PairingCoordinator&) = delete;

    // Owner side.

    /// The owner group, registered with the service, with this device as a
    /// member; answered from memory once prepared.
    runtime::asio::awaitable<VerifiedDeviceGroup> prepareHost();
    /// The preparation's work: loads the owner group or saves a new one
    /// before anything is sent, registers it when this device is its
    /// administrator, fetches, reports and saves the service's bundle.
    runtime::asio::awaitable<GroupBundle> bootstrapOwnerGroup();
    /// Opens a join invitation valid for 600 seconds into the owner group
    /// (none) or the given group; `conflict` while one is open or being made.
    runtime::asio::awaitable<PairingPreview> createInvitation(std::optional<UUID> groupID);
    /// The open invitation's join URL until its expiry second; else none.
    runtime::asio::awaitable<std::optional<URL>> invitationURL(UUID invitationID);
    /// The service's state of the open invitation (`expired` when none is
    /// open), with a waiting claim checked against the link.
    runtime::asio::awaitable<PairingProgress> ownerStatus();
    /// Admits the device the user approved and closes the invitation; the
    /// group that now holds the device.
    runtime::asio::awaitable<VerifiedDeviceGroup> admit(PendingPairingDevice approved);
    /// Closes the open invitation and withdraws it at the service; never fails.
    runtime::asio::awaitable<void> cancelInvitation();

    // Claimant side.

    /// Checks a join link (`expired`, `invalidLink`) and replaces any join with it.
    runtime::asio::awaitable<PairingPreview> acceptIncomingLink(URL link);
    /// Claims the accepted invitation; after a failure, the same signed
    /// claim is sent again.
    runtime::asio::awaitable<PendingPairingDevice> claimIncoming();
    /// Asks whether the claim was decided; on approval stores the group (a
    /// Mac's becomes its owner group) and ends the join.
    runtime::asio::awaitable<PairingProgress> queryClaimantStatus();
    /// Abandons the join.
    runtime::asio::awaitable<void> dropIncoming();

    // Group reads and changes.

    /// The stored joined groups this device is a member of.
    runtime::asio::awaitable<std::vector<VerifiedDeviceGroup>> joinedGroups();
    /// The same after asking the service for each; a group the service does
    /// not answer for is taken as stored.
    runtime::asio::awaitable<std::vector<VerifiedDeviceGroup>> refreshJoinedGroups();
    /// The owner group, refreshed when the service answers; none when there
    /// is none or this device is not its member.
    runtime::asio::awaitable<std::optional<VerifiedDeviceGroup>> currentOwnerGroup();
    runtime::asio::awaitable<PairingDevice> localDevice();
    /// Revokes a member of the given group (none: the owner group).
    runtime::asio::awaitable<VerifiedDeviceGroup> revokeMember(UUID deviceID, std::optional<UUID> groupID);
    runtime::asio::awaitable<void> leaveGroup(UUID groupID);
    runtime::asio::awaitable<void> dissolveGroup(UUID groupID);
    /// Replaces the owner group, which must no longer hold this device
    /// (`conflict`), by a new one of which it is the administrator, and
    /// prepares it.
    runtime::asio::awaitable<VerifiedDeviceGroup> startNewOwnerGroup();

    // Mutations, refresh and storage.

    /// Signs and sends one change of the given group (none: the owner
    /// group) and confirms it in the returned bundle. A change whose reply
    /// did not settle it is kept and sent again, byte for byte, by the next
    /// call with the same change; another change meanwhile is `conflict`.
    runtime::asio::awaitable<VerifiedDeviceGroup> mutateGroup(std::optional<UUID> groupID,
                                                              PolicyMutation::Change change);
    /// The service's current bundle of a stored group, stored;
    /// `unavailable` for a group stored neither as owner nor as joined.
    runtime::asio::awaitable<GroupBundle> refreshGroup(UUID groupID);
    /// Stores a bundle from the service, refusing rollbacks (`conflict`).
    runtime::asio::awaitable<void> storeGroup(GroupBundle bundle);
    /// Sends the cancel query of an invitation through `transport`.
    runtime::asio::awaitable<void> sendCancelQuery(DeviceInvitation invitation, PairingTransport transport);

private:
    struct PreparationResult {
        std::optional<GroupBundle> bundle;
        std::exception_ptr failure;
    };
    struct HostPreparation {
        UUID id;
        runtime::Task<void> task;
        std::shared_ptr<PreparationResult> result;
    };

    /// Holds a busy flag for one operation and lowers it on every exit.
    class BusyScope {
    public:
        /// `conflict` when the flag is already raised.
        explicit BusyScope(bool& flag) : flag_(flag) {
            require(!flag_, PairingError::conflict);
            flag_ = true;
        }
        ~BusyScope() { flag_ = false; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        bool& flag_;
    };

    PairingCoordinator(const runtime::asio::any_io_executor& executor, Dependencies dependencies,
                       PairingTransport ownerTransport, TransportFactory transportFactory);

    // The operations on the actor, which call each other directly.
    runtime::asio::awaitable<VerifiedDeviceGroup> prepareHostOnActor();
    runtime::asio::awaitable<GroupBundle> bootstrapOwnerGroupOnActor();
    runtime::asio::awaitable<PairingPreview> createInvitationOnActor(std::optional<UUID> groupID);
    runtime::asio::awaitable<PairingProgress> ownerStatusOnActor();
    runtime::asio::awaitable<VerifiedDeviceGroup> admitOnActor(PendingPairingDevice approved);
    runtime::asio::awaitable<void> cancelInvitationOnActor();
    runtime::asio::awaitable<PendingPairingDevice> claimIncomingOnActor();
    runtime::asio::awaitable<PendingPairingDevice> resendClaim(std::int64_t generation);
    runtime::asio::awaitable<PairingProgress> queryClaimantStatusOnActor();
    runtime::asio::awaitable<std::vector<VerifiedDeviceGroup>> refreshJoinedGroupsOnActor();
    runtime::asio::awaitable<std::optional<VerifiedDeviceGroup>> currentOwnerGroupOnActor();
    runtime::asio::awaitable<VerifiedDeviceGroup> startNewOwnerGroupOnActor();
    runtime::asio::awaitable<VerifiedDeviceGroup> mutateGroupOnActor(std::optional<UUID> groupID,
                                                                    PolicyMutation::Change change);
    runtime::asio::awaitable<VerifiedDeviceGroup> sendMutation(SignedPairing<PolicyMutation> mutation);
    runtime::asio::awaitable<GroupBundle> refreshGroupOnActor(UUID groupID);
    runtime::asio::awaitable<void> storeGroupOnActor(GroupBundle bundle);
    runtime::asio::awaitable<void> sendCancelQueryOnActor(const DeviceInvitation& invitation,
                                                          const PairingTransport& transport);

    /// Sends the invitation's cancel query from a task of its own, which the
    /// caller's cancellation does not stop, and waits for it unless the
    /// caller is cancelled; its outcome is ignored.
    runtime::asio::awaitable<void> withdrawInvitation(DeviceInvitation invitation);
    /// A genesis-only group of which `device` is the administrator, signed.
    runtime::asio::awaitable<GroupBundle> newOwnerBundle(PairingDevice device);
    /// The owner-status query of the open invitation; a reply other than
    /// `status` fails with `otherReply`.
    runtime::asio::awaitable<PairingStatus> askOwnerStatus(const DevicePairingLink& link, PairingError otherReply);
    /// `conflict` when this Mac is still a member of another group it holds
    /// as its owner group: it cannot take `groupID` as its new one.
    runtime::asio::awaitable<void> ensureNotHostingOtherGroup(const UUID& groupID, const UUID& deviceID);
    /// `corruptState` without an owner group in memory; `conflict` unless
    /// `bundle` extends it; the replay's error when it does not verify.
    void checkOwnerExtension(const GroupBundle& bundle) const;

    /// The preview of a join link.
    static PairingPreview previewOf(const DevicePairingLink& link);
    /// A signed query stamped now with a fresh nonce.
    runtime::asio::awaitable<SignedPairing<PairingQuery>> signQuery(PairingQuery::Operation operation, UUID groupID,
                                                                    std::optional<UUID> invitationID = std::nullopt,
                                                                    std::optional<UUID> claimID = std::nullopt);
    /// Sends `command` unless the task is cancelled; a `failure` reply is thrown.
    static runtime::asio::awaitable<PairingReply> send(const PairingTransport& transport, PairingCommand command);
    /// Sends `command` and returns the reply's `Case`; any other case but a
    /// failure fails with `otherReply`.
    template <class Case>
    static runtime::asio::awaitable<Case> exchange(const PairingTransport& transport, PairingCommand command,
                                                   PairingError otherReply = PairingError::invalidProof) {
        auto sending = send(transport, std::move(command));
        PairingReply reply = co_await std::move(sending);
        auto* found = std::get_if<Case>(&reply.value);
        if (found == nullptr) fail(otherReply);
        co_return std::move(*found);
    }
    /// Fails with TaskCancelled when `generation` is no longer `current` or
    /// the task was cancelled.
    static runtime::asio::awaitable<void> ensureGeneration(std::int64_t generation, const std::int64_t& current);

    runtime::Actor actor_;
    const PairingSigner signer_;
    const PairingPersistence storage_;
    const PairingTransport ownerTransport_;
    const URL origin_;
    const bool allowLocalHTTP_;
    const Now now_;
    const OwnerPolicyChanged onOwnerPolicyChanged_;
    const TransportFactory transportFactory_;

    std::optional<GroupBundle> ownerGroup_;
    std::optional<DevicePairingLink> ownerLink_;
    std::optional<SignedPairing<DeviceInvitation>> ownerInvitation_;
    std::optional<DevicePairingLink> incoming_;
    std::optional<GroupBundle> incomingPolicy_;
    std::optional<PairingTransport> incomingTransport_;
    std::optional<SignedPairing<DeviceClaim>> claim_;
    std::int64_t ownerGeneration_ = 0;
    std::int64_t joinGeneration_ = 0;
    bool isCreating_ = false;
    bool isClaiming_ = false;
    std::optional<HostPreparation> hostPreparation_;
    bool preparedHost_ = false;
    std::optional<SignedPairing<PolicyMutation>> pendingMutation_;
    bool isManaging_ = false;
};

}  // namespace vantely
