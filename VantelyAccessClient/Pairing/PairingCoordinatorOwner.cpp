/*
 * Prepares this device as host, issues a join link and admits the device that claims it.
 * Preparation creates and saves a group if none is stored, registers it where this device is the
 * administrator and adopts the service's version. An invitation builds on a refreshed group,
 * ownerStatus reports the claim made on it, and admit turns that claim into a signed policy
 * change. ownerLink_ and ownerInvitation_ describe the open invitation and are set and cleared
 * together; ownerGeneration_ rises with each creation and cancellation, which lets suspended work
 * notice that it is outdated.
 */
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Pairing/PairingBundleChecks.hpp"
#include "VantelyAccessClient/Pairing/PairingCoordinator.hpp"
#include "VantelyAccessClient/Pairing/PairingGroupsRecord.hpp"

// The owner's side: the host preparation, invitations and admissions.

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// How long a join link this device issues stays valid.
constexpr std::int64_t invitationLifetimeSeconds = 600;

}  // namespace

asio::awaitable<VerifiedDeviceGroup> PairingCoordinator::prepareHost() {
    return actor_.run([this] { return prepareHostOnActor(); });
}

asio::awaitable<GroupBundle> PairingCoordinator::bootstrapOwnerGroup() {
    return actor_.run([this] { return bootstrapOwnerGroupOnActor(); });
}

asio::awaitable<PairingPreview> PairingCoordinator::createInvitation(std::optional<UUID> groupID) {
    return actor_.run([this, groupID] { return createInvitationOnActor(groupID); });
}

// Gives nothing when no link is open, when the id is another invitation's, or once the link has
// expired. With an expiry of 1600, the URL is returned at 1599 and withheld at 1600.
asio::awaitable<std::optional<URL>> PairingCoordinator::invitationURL(UUID invitationID) {
    return actor_.run([this, invitationID]() -> asio::awaitable<std::optional<URL>> {
        // At the expiry second the link has expired.
        if (!ownerLink_ || ownerLink_->invitationID() != invitationID || now_() >= ownerLink_->expiresAt())
            co_return std::nullopt;
        co_return ownerLink_->joinURL();
    });
}

asio::awaitable<PairingProgress> PairingCoordinator::ownerStatus() {
    return actor_.run([this] { return ownerStatusOnActor(); });
}

asio::awaitable<VerifiedDeviceGroup> PairingCoordinator::admit(PendingPairingDevice approved) {
    return actor_.run([this, approved = std::move(approved)] { return admitOnActor(approved); });
}

asio::awaitable<void> PairingCoordinator::cancelInvitation() {
    return actor_.run([this] { return cancelInvitationOnActor(); });
}

asio::awaitable<VerifiedDeviceGroup> PairingCoordinator::prepareHostOnActor() {
    // The caller's own token, read again after the shared preparation, which does not itself stop
    // when this caller is cancelled.
    auto token = co_await runtime::currentCancellation();
    if (token.isCancelled()) runtime::throwTaskCancellation();
    // The short path asks the service nothing, but still verifies the group and this device's
    // membership in it.
    if (preparedHost_ && ownerGroup_) {
        auto group = ownerGroup_->verify();
        auto device = co_await signer_.identity();
        require(isMember(group, device), PairingError::unauthorized);
        co_return group;
    }
    // Callers that arrive while a preparation runs join it, so they do not create or register a
    // group twice.
    if (!hostPreparation_) {
        // The preparation runs as a task of its own, which keeps the
        // coordinator alive, ends its own entry and is never cancelled by
        // the callers that wait for it.
        auto id = UUID::random();
        // Shared by the task and its waiters, so the outcome outlives the hostPreparation_ entry
        // that the task removes.
        auto result = std::make_shared<PreparationResult>();
        auto task = runtime::spawn(actor_.executor(),
                                   [self = shared_from_this(), id, result]() -> asio::awaitable<void> {
                                       try {
                                           result->bundle = co_await self->bootstrapOwnerGroupOnActor();
                                       } catch (...) {
                                           // Kept rather than thrown, so that each waiter can
                                           // rethrow it after the join.
                                           result->failure = std::current_exception();
                                       }
                                       // The entry goes after success and failure alike, so a
                                       // later call can start afresh. The id keeps a task from
                                       // removing an entry that is not its own.
                                       if (self->hostPreparation_ && self->hostPreparation_->id == id)
                                           self->hostPreparation_.reset();
                                   });
        hostPreparation_ = HostPreparation{id, std::move(task), std::move(result)};
    }
    // A copy, because the task resets hostPreparation_ before the waiters resume.
    auto preparation = *hostPreparation_;
    co_await preparation.task.join();
    if (preparation.result->failure) std::rethrow_exception(preparation.result->failure);
    // Set before the cancellation check: the host is prepared even if this caller no longer wants
    // the answer.
    preparedHost_ = true;
    if (token.isCancelled()) runtime::throwTaskCancellation();
    co_return preparation.result->bundle->verify();
}

// Only builds and signs the bundle, with an empty list of changes; saving and registering are left
// to the caller.
asio::awaitable<GroupBundle> PairingCoordinator::newOwnerBundle(PairingDevice device) {
    // The host id is a fresh one, never the device's own.
    GroupGenesis genesis{UUID::random(), std::move(device), UUID::random(), now_()};
    auto signing = signer_.sign(std::move(genesis));
    auto signedGenesis = co_await std::move(signing);
    co_return GroupBundle{std::move(signedGenesis), {}};
}

asio::awaitable<GroupBundle> PairingCoordinator::bootstrapOwnerGroupOnActor() {
    auto device = co_await signer_.identity();
    auto stored = co_await storage_.loadOwner();
    if (!stored) {
        // Saved before anything is sent, so an interrupted registration
        // resumes with the same group.
        auto making = newOwnerBundle(device);
        stored = co_await std::move(making);
        auto saving = storage_.saveOwner(*stored);
        co_await std::move(saving);
    }
    const GroupBundle local = std::move(*stored);
    // A stored group without this device ends here, before anything is sent.
    require(isMember(local.verify(), device), PairingError::unauthorized);
    // Only the administrator named in the genesis registers it. A Mac that joined someone else's
    // group also keeps that as its owner group, and goes straight to the query.
    if (local.genesis.payload.administrator.id == device.id) {
        // The service's answer must be a group, though it is not used.
        auto registering = exchange<PairingReply::Group>(ownerTransport_, {PairingCommand::Bootstrap{local.genesis}});
        co_await std::move(registering);
    }
    auto query = co_await signQuery(PairingQuery::Operation::group, groupOf(local));
    auto fetching = exchange<PairingReply::Group>(ownerTransport_, {PairingCommand::Query{std::move(query)}});
    auto reply = co_await std::move(fetching);
    GroupBundle service = std::move(reply.value);
    service.verify();
    // The service may know of more changes than the local copy, but must not lack or contradict
    // the local ones.
    GroupBundle::ensureExtends(service, local);
    auto telling = onOwnerPolicyChanged_(service);
    co_await std::move(telling);
    auto saving = storage_.saveOwner(service);
    co_await std::move(saving);
    ownerGroup_ = service;
    // Checked last on purpose: a version that removes this device is still announced and saved,
    // and only then does the call fail.
    require(isMember(service.verify(), device), PairingError::unauthorized);
    co_return service;
}

asio::awaitable<PairingPreview> PairingCoordinator::createInvitationOnActor(std::optional<UUID> groupID) {
    // One invitation may be open at a time; the current one has to be cancelled or admitted first.
    require(!ownerLink_, PairingError::conflict);
    BusyScope creating(isCreating_);
    // Raised at the start, so a later cancellation, which raises it again, is noticed after the
    // waits below.
    const auto generation = ++ownerGeneration_;
    GroupBundle working;
    if (!groupID) {
        co_await prepareHostOnActor();
        // A finished preparation leaves ownerGroup_ set; its absence here means the state does not
        // add up.
        if (!ownerGroup_) fail(PairingError::corruptState);
        working = co_await refreshGroupOnActor(groupOf(*ownerGroup_));
    } else {
        working = co_await refreshGroupOnActor(*groupID);
    }
    auto device = co_await signer_.identity();
    require(isMember(working.verify(), device), PairingError::unauthorized);
    auto link = DevicePairingLink::create(working.genesis.payload, origin_, device, UUID::random(),
                                          now_() + invitationLifetimeSeconds);
    auto signing = signer_.sign(link.invitation(now_()));
    auto invitation = co_await std::move(signing);
    // Up to this point the service knows nothing of the invitation, so stopping needs no
    // withdrawal.
    co_await ensureGeneration(generation, ownerGeneration_);
    // Any reply but a failure is acceptance.
    auto registering = send(ownerTransport_, {PairingCommand::CreateInvitation{invitation}});
    co_await std::move(registering);
    auto token = co_await runtime::currentCancellation();
    if (generation != ownerGeneration_ || token.isCancelled()) {
        // Registered after it was superseded: withdrawn, so no device can claim it.
        auto withdrawing = withdrawInvitation(invitation.payload);
        co_await std::move(withdrawing);
        runtime::throwTaskCancellation();
    }
    // The three fields are written with no suspension between them, so other work never sees a
    // half-open invitation. ownerGroup_ becomes the invitation's group, against which
    // checkOwnerExtension measures later replies.
    ownerGroup_ = std::move(working);
    ownerLink_ = link;
    ownerInvitation_ = std::move(invitation);
    co_return previewOf(link);
}

asio::awaitable<PairingStatus> PairingCoordinator::askOwnerStatus(const DevicePairingLink& link,
                                                                  PairingError otherReply) {
    auto query = co_await signQuery(PairingQuery::Operation::ownerStatus, link.groupID(), link.invitationID());
    auto asking =
        exchange<PairingReply::Status>(ownerTransport_, {PairingCommand::Query{std::move(query)}}, otherReply);
    auto reply = co_await std::move(asking);
    co_return std::move(reply.value);
}

asio::awaitable<PairingProgress> PairingCoordinator::ownerStatusOnActor() {
    require(ownerLink_ && ownerInvitation_, PairingError::expired);
    const auto generation = ownerGeneration_;
    // Copies, because a cancellation may reset the fields during the wait for the service.
    const auto link = *ownerLink_;
    const auto invitation = *ownerInvitation_;
    auto status = co_await askOwnerStatus(link, PairingError::invalidProof);
    co_await ensureGeneration(generation, ownerGeneration_);
    std::optional<PendingPairingDevice> pending;
    if (status.claim) {
        // The claim is checked against both link and invitation before its device and code are
        // shown for approval.
        link.verifyClaim(*status.claim, invitation.payload);
        pending = PendingPairingDevice{status.claim->payload.device, status.claim->payload.confirmationCode()};
    }
    std::optional<VerifiedDeviceGroup> group;
    if (status.group) {
        checkOwnerExtension(*status.group);
        // Updated in memory only; storage follows when a group passes through storeGroupOnActor.
        ownerGroup_ = *status.group;
        group = status.group->verify();
    }
    co_return PairingProgress{status.state, std::move(pending), std::move(group)};
}

asio::awaitable<VerifiedDeviceGroup> PairingCoordinator::admitOnActor(PendingPairingDevice approved) {
    require(ownerLink_ && ownerInvitation_, PairingError::expired);
    const auto generation = ownerGeneration_;
    const auto link = *ownerLink_;
    const auto invitation = *ownerInvitation_;
    auto status = co_await askOwnerStatus(link, PairingError::conflict);
    const bool waiting = status.state == EnrollmentStatus::waiting;
    // Approved is accepted next to waiting so that an admission whose reply was lost can be
    // completed by calling again.
    require((waiting || status.state == EnrollmentStatus::approved) && status.claim && status.group,
            PairingError::conflict);
    co_await ensureGeneration(generation, ownerGeneration_);
    link.verifyClaim(*status.claim, invitation.payload);
    const DeviceClaim& claim = status.claim->payload;
    // The service is asked afresh, so the claim must still match the device and code that were
    // approved; a different claim on the same invitation fails with conflict.
    require(claim.device == approved.device && claim.confirmationCode() == approved.confirmationCode,
            PairingError::conflict);
    checkOwnerExtension(*status.group);
    const auto verified = status.group->verify();

    GroupBundle admitted;
    if (waiting) {
        // A Mac becomes its own host, while a device of another kind is assigned the group's
        // existing hostID.
        const UUID host = claim.device.kind == PairingDevice::Kind::mac ? claim.device.id : verified.hostID;
        PolicyMutation change{verified.id, verified.revision, verified.digest,
                              PolicyMutation::Admit{link.invitationID(), claim.id, claim.device, host}};
        auto signing = signer_.sign(std::move(change));
        auto signedChange = co_await std::move(signing);
        // The last point at which a cancelled invitation can keep the admission from being sent.
        co_await ensureGeneration(generation, ownerGeneration_);
        auto sending = exchange<PairingReply::Group>(ownerTransport_, {PairingCommand::Mutate{signedChange}});
        auto reply = co_await std::move(sending);
        admitted = std::move(reply.value);
        checkOwnerExtension(admitted);
        confirmMutation(signedChange, admitted);
    } else {
        // The admission was recorded but its reply lost: the group must hold it already.
        require(hasExactMember(verified, approved.device), PairingError::invalidProof);
        admitted = std::move(*status.group);
    }
    // Both branches meet here: a fresh admission and a recovered one have to pass the same check
    // before the group is stored.
    confirmAdmission(claim, link.administratorID(), admitted);
    auto storing = storeGroupOnActor(admitted);
    co_await std::move(storing);
    // Checked after the store: the admission stands even when the invitation was superseded
    // meanwhile, but a newer invitation must not be cleared by the resets below.
    co_await ensureGeneration(generation, ownerGeneration_);
    ownerGroup_ = admitted;
    ownerLink_.reset();
    ownerInvitation_.reset();
    co_return admitted.verify();
}

asio::awaitable<void> PairingCoordinator::cancelInvitationOnActor() {
    // Raised even when no invitation is open, so that a creation still in progress stops and
    // withdraws what it has registered.
    ++ownerGeneration_;
    // Closed before the first suspension: work that resumes later finds it closed.
    auto taken = std::exchange(ownerInvitation_, std::nullopt);
    ownerLink_.reset();
    if (!taken) co_return;
    auto withdrawing = withdrawInvitation(std::move(taken->payload));
    // Failures of the withdrawal do not reach this caller, so a service out of reach does not
    // block the policy change that begins with a cancellation.
    co_await std::move(withdrawing);
}

asio::awaitable<void> PairingCoordinator::withdrawInvitation(DeviceInvitation invitation) {
    // Runs as a task of its own and holds the coordinator through self, so the cancel query can
    // finish even if the caller is cancelled or lets go of the coordinator.
    auto withdrawal = runtime::spawn(
        actor_.executor(), [self = shared_from_this(), invitation = std::move(invitation)]() -> asio::awaitable<void> {
            try {
                co_await self->sendCancelQueryOnActor(invitation, self->ownerTransport_);
            } catch (...) {
                // The invitation is closed here all the same; at the service it runs out.
            }
        });
    try {
        co_await withdrawal.join();
    } catch (...) {
        // The caller was cancelled; the withdrawal goes on without it.
    }
}

PairingPreview PairingCoordinator::previewOf(const DevicePairingLink& link) {
    return PairingPreview{link.invitationID(), link.name(),
                          std::chrono::sys_seconds(std::chrono::seconds(link.expiresAt())),
                          PairingPreview::Kind::enrollment};
}

// Needs ownerGroup_ as the baseline and fails with corruptState without one. It only checks;
// storing or adopting the bundle is up to the caller.
void PairingCoordinator::checkOwnerExtension(const GroupBundle& bundle) const {
    if (!ownerGroup_) fail(PairingError::corruptState);
    GroupBundle::ensureExtends(bundle, *ownerGroup_);
    bundle.verify();
}

}  // namespace vantely
