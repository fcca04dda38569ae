/*
 * Fetches newer versions of stored groups from the service and carries out signed changes to them.
 * A change first withdraws any open invitation, then refreshes the group, signs a mutation naming
 * that revision and digest, sends it and stores the group that comes back. pendingMutation_ keeps
 * a signed change whose outcome is unknown, so a repeated call sends the same one again. Stored
 * bundles are replaced only by bundles that extend them.
 */
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Pairing/PairingBundleChecks.hpp"
#include "VantelyAccessClient/Pairing/PairingCoordinator.hpp"
#include "VantelyAccessClient/Pairing/PairingGroupsRecord.hpp"

// Keeping stored groups in step with the service and changing them.

namespace vantely {

namespace asio = runtime::asio;

asio::awaitable<VerifiedDeviceGroup> PairingCoordinator::mutateGroup(std::optional<UUID> groupID,
                                                                     PolicyMutation::Change change) {
    return actor_.run([this, groupID, change = std::move(change)] { return mutateGroupOnActor(groupID, change); });
}

asio::awaitable<GroupBundle> PairingCoordinator::refreshGroup(UUID groupID) {
    return actor_.run([this, groupID] { return refreshGroupOnActor(groupID); });
}

asio::awaitable<void> PairingCoordinator::storeGroup(GroupBundle bundle) {
    return actor_.run([this, bundle = std::move(bundle)] { return storeGroupOnActor(bundle); });
}

asio::awaitable<void> PairingCoordinator::sendCancelQuery(DeviceInvitation invitation, PairingTransport transport) {
    return actor_.run([this, invitation = std::move(invitation), transport = std::move(transport)] {
        // The coroutine takes both arguments by reference, and they refer to this closure's
        // captures, so the closure has to live until the coroutine ends.
        return sendCancelQueryOnActor(invitation, transport);
    });
}

asio::awaitable<GroupBundle> PairingCoordinator::refreshGroupOnActor(UUID groupID) {
    std::optional<GroupBundle> base = co_await storage_.loadOwner();
    // The owner group is tried first, then the joined ones. A group stored in neither place fails
    // as unavailable before anything is sent.
    if (!base || groupOf(*base) != groupID) {
        auto joined = co_await storage_.loadJoined();
        const GroupBundle* found = firstOfGroup(joined, groupID);
        if (!found) fail(PairingError::unavailable);
        base = *found;
    }
    auto query = co_await signQuery(PairingQuery::Operation::group, groupID);
    auto fetching = exchange<PairingReply::Group>(ownerTransport_, {PairingCommand::Query{std::move(query)}});
    auto reply = co_await std::move(fetching);
    GroupBundle bundle = std::move(reply.value);
    // Compared with the version loaded before the query; storeGroupOnActor compares again with
    // what is stored by then, since storage may have moved on during the wait.
    GroupBundle::ensureExtends(bundle, *base);
    auto storing = storeGroupOnActor(bundle);
    co_await std::move(storing);
    co_return bundle;
}

asio::awaitable<void> PairingCoordinator::storeGroupOnActor(GroupBundle bundle) {
    // Verified before the listener or storage sees it. A bundle that fails here changes nothing.
    bundle.verify();
    const UUID& groupID = groupOf(bundle);
    auto owner = co_await storage_.loadOwner();
    if (owner && groupOf(*owner) == groupID) {
        GroupBundle::ensureExtends(bundle, *owner);
        // The listener hears of the policy first; a failing save does not undo that.
        auto telling = onOwnerPolicyChanged_(bundle);
        co_await std::move(telling);
        auto saving = storage_.saveOwner(bundle);
        co_await std::move(saving);
    } else {
        auto joined = co_await storage_.loadJoined();
        // A joined group seen for the first time has nothing to extend and is saved as it is.
        if (const GroupBundle* known = firstOfGroup(joined, groupID)) GroupBundle::ensureExtends(bundle, *known);
        auto saving = storage_.saveJoined(bundle);
        co_await std::move(saving);
    }
    // The copy in memory follows the stored one; otherwise checkOwnerExtension would measure later
    // replies against an outdated group.
    if (ownerGroup_ && groupOf(*ownerGroup_) == groupID) ownerGroup_ = bundle;
    // A bundle that reaches the pending change's place has applied or overtaken it.
    if (pendingMutation_ && pendingMutation_->payload.groupID == groupID &&
        bundle.changes.size() >= pendingMutation_->payload.previousRevision)
        pendingMutation_.reset();
}

asio::awaitable<VerifiedDeviceGroup> PairingCoordinator::mutateGroupOnActor(std::optional<UUID> groupID,
                                                                           PolicyMutation::Change change) {
    BusyScope managing(isManaging_);
    // Done before the target is even resolved, so a change that later fails has still closed the
    // open invitation. It also raises ownerGeneration_, which stops a creation or admission under
    // way at its next check.
    co_await cancelInvitationOnActor();
    UUID target;
    if (groupID) {
        target = *groupID;
    } else {
        auto owner = co_await storage_.loadOwner();
        if (!owner) fail(PairingError::unavailable);
        target = groupOf(*owner);
    }
    // Changes are compared by content. With a revocation of device A pending, asking for A again
    // resends the signed mutation, while revoking B, dissolving, or naming another group fails
    // with conflict.
    if (pendingMutation_) {
        // An unsettled change goes again unchanged, or nothing else goes.
        require(pendingMutation_->payload.groupID == target &&
                    PairingCrypto::canonicalJSON(pendingMutation_->payload.change) ==
                        PairingCrypto::canonicalJSON(change),
                PairingError::conflict);
    } else {
        // The mutation must name the revision and digest it builds on, so the group is brought up
        // to date first.
        auto current = co_await refreshGroupOnActor(target);
        auto verified = current.verify();
        PolicyMutation mutation{target, verified.revision, verified.digest, std::move(change)};
        auto signing = signer_.sign(std::move(mutation));
        pendingMutation_ = co_await std::move(signing);
    }
    auto sending = sendMutation(*pendingMutation_);
    auto result = co_await std::move(sending);
    co_return result;
}

// Takes the mutation by value: pendingMutation_ may be reset during the call while the signed
// change is still needed.
asio::awaitable<VerifiedDeviceGroup> PairingCoordinator::sendMutation(SignedPairing<PolicyMutation> mutation) {
    try {
        auto sending = exchange<PairingReply::Group>(ownerTransport_, {PairingCommand::Mutate{mutation}});
        auto reply = co_await std::move(sending);
        GroupBundle bundle = std::move(reply.value);
        // The reply is checked against the change that was sent before it is stored.
        confirmMutation(mutation, bundle);
        auto storing = storeGroupOnActor(bundle);
        co_await std::move(storing);
        pendingMutation_.reset();
        auto verified = bundle.verify();
        auto device = co_await signer_.identity();
        // Left, revoked or dissolved: this device hosts the group no more.
        if (!hasMemberWithID(verified, device.id)) preparedHost_ = false;
        co_return verified;
    } catch (const PairingFailure& failure) {
        // A refusal settles the change; an unavailable service leaves it to be
        // sent again, as do transport failures and cancellation.
        if (failure.code() != PairingError::unavailable) pendingMutation_.reset();
        throw;
    }
}

asio::awaitable<void> PairingCoordinator::sendCancelQueryOnActor(const DeviceInvitation& invitation,
                                                                 const PairingTransport& transport) {
    auto query = co_await signQuery(PairingQuery::Operation::cancel, invitation.groupID, invitation.id);
    // Any reply but a failure counts as done.
    auto cancelling = send(transport, {PairingCommand::Query{std::move(query)}});
    co_await std::move(cancelling);
}

}  // namespace vantely
