/*
 * Registers device groups, appends signed changes to their history and gives hosts the current
 * bundle. A group is stored as its genesis plus an ordered list of changes, and verifying the
 * bundle replays them. mutateGroup therefore builds a candidate bundle and stores it after the
 * replay has accepted it. The caller's transaction ties each load, check and write together, so an
 * admission and the approval of its claim take effect together or not at all.
 */
#include "AccessService/Pairing/PairingGroupCommands.hpp"

#include "AccessService/Pairing/PairingRequestChecks.hpp"
#include "AccessService/Store/GroupTable.hpp"
#include "AccessService/Store/InvitationTable.hpp"
#include "AccessService/Store/StoredRecord.hpp"

namespace vantely::service {
namespace {

/// An admission is the answer to the claim the service holds: it approves
/// exactly that claim's device for that invitation of this group.
void approveAdmittedClaim(SQLiteConnection& connection, const UUID& groupID, const PolicyMutation::Admit& admit,
                          std::int64_t now) {
    auto stored = loadInvitation(connection, admit.invitationID);
    // An unknown invitation and one of another group get the same refusal.
    require(stored && stored->invitation.payload.groupID == groupID, PairingError::conflict);
    auto state = stored->stateAt(now);
    require(state != InvitationState::expired, PairingError::expired);
    require(state != InvitationState::denied, PairingError::denied);
    // An open or already approved invitation also ends here as a conflict. The device is compared
    // as well as the claim's id because the admission carries its own copy of the device, and that
    // copy is what the history keeps.
    require(state == InvitationState::claimed && stored->claim && stored->claim->payload.id == admit.claimID &&
                stored->claim->payload.device == admit.device,
            PairingError::conflict);
    // The claim is passed along with the new state because answerClaimantQuery still needs it
    // after approval.
    updateInvitation(connection, admit.invitationID, InvitationState::approved, stored->claim);
}

}  // namespace

PairingReply bootstrapGroup(SQLiteConnection& connection, const SignedPairing<GroupGenesis>& genesis) {
    GroupBundle registered{genesis, {}};
    registered.verify();
    auto stored = loadGroup(connection, genesis.payload.groupID);
    if (!stored) {
        insertGroup(connection, registered);
        return PairingReply{PairingReply::Group{registered}};
    }
    // Comparing payload digests lets a genesis that was signed again pass as the same one; the
    // stored copy is what goes back.
    require(PairingCrypto::digest(stored->genesis.payload) == PairingCrypto::digest(genesis.payload),
            PairingError::conflict);
    return PairingReply{PairingReply::Group{std::move(*stored)}};
}

PairingReply mutateGroup(SQLiteConnection& connection, const SignedPairing<PolicyMutation>& mutation,
                         std::int64_t now) {
    const auto& change = mutation.payload;
    GroupBundle stored = requireStoredGroup(connection, change.groupID);
    // A resent change finds itself at the place it names.
    if (change.previousRevision >= 1 && change.previousRevision <= stored.changes.size()) {
        const auto& atPlace = stored.changes[change.previousRevision - 1];
        require(storedText(atPlace) == storedText(mutation), PairingError::conflict);
        // The answer is the whole current bundle, including changes made after the resent one, and
        // nothing is written or approved a second time.
        return PairingReply{PairingReply::Group{std::move(stored)}};
    }
    GroupBundle candidate = stored;
    candidate.changes.push_back(mutation);
    // The untouched copy in stored is what the candidate is measured against, so both must exist
    // here.
    GroupBundle::ensureExtends(candidate, stored);
    candidate.verify();
    if (const auto* admit = std::get_if<PolicyMutation::Admit>(&change.change))
        approveAdmittedClaim(connection, change.groupID, *admit, now);
    updateGroup(connection, candidate);
    return PairingReply{PairingReply::Group{std::move(candidate)}};
}

PairingReply refreshPolicy(SQLiteConnection& connection, const SignedPairing<PolicyRefreshRequest>& request,
                           std::int64_t now, std::uint16_t lifetimeSeconds) {
    const auto& asked = request.payload;
    requireFresh(asked.issuedAt, now);
    require(asked.realm == HostAccessRealm::user, PairingError::unauthorized);
    require(asked.challenge.size() == 32, PairingError::invalidProof);
    GroupBundle stored = requireStoredGroup(connection, asked.groupID);
    // The host is looked up in the group as it stands after the replay, not among past members as
    // historyMember does.
    auto host = stored.verify().hostDevice(asked.hostID);
    require(host.has_value(), PairingError::unauthorized);
    request.verify(host->publicKey, host->id);
    // The request's id serves as its nonce. It is recorded after the signature check, so a request
    // its host did not sign never reaches the nonce table.
    requireFirstUse(connection, asked.id, asked.issuedAt, now);
    return PairingReply{PairingReply::Policy{PolicyRefreshResponse{asked, std::move(stored), lifetimeSeconds}}};
}

}  // namespace vantely::service
