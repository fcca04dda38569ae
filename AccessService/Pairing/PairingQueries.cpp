/*
 * Answers signed questions about a group or an invitation, and cancels invitations for their
 * owner. answerQuery checks freshness first and then branches by operation. Each branch finds the
 * device entitled to ask and passes it to acceptSignedQuery, which checks the signature and spends
 * the nonce before a reply is built or a state changed. The branches differ in where the signer's
 * key comes from: the group's history for members, the stored claim for a claimant.
 */
#include "AccessService/Pairing/PairingQueries.hpp"

#include "AccessService/Pairing/PairingRequestChecks.hpp"
#include "AccessService/Store/GroupTable.hpp"
#include "AccessService/Store/InvitationTable.hpp"

namespace vantely::service {
namespace {

using PairingQueryOperation = PairingQuery::Operation;

// The switch has no default, so a compiler that warns about unhandled enumerators will point here
// when a state is added.
EnrollmentStatus enrollmentStatusOf(InvitationState state) {
    switch (state) {
        case InvitationState::approved: return EnrollmentStatus::approved;
        case InvitationState::denied: return EnrollmentStatus::denied;
        case InvitationState::expired: return EnrollmentStatus::expired;
        case InvitationState::open:
        case InvitationState::claimed: break;
    }
    return EnrollmentStatus::waiting;
}

/// The query's invitation, which must belong to the query's group.
StoredInvitation requireQueriedInvitation(SQLiteConnection& connection, const PairingQuery& query) {
    require(query.invitationID.has_value(), PairingError::invalidProof);
    auto stored = loadInvitation(connection, *query.invitationID);
    if (!stored) fail(PairingError::invalidLink);
    // The signer is later looked up in the group the query names, so that group must be the
    // invitation's own. Otherwise membership in one group would open the invitations of another.
    require(stored->invitation.payload.groupID == query.groupID, PairingError::unauthorized);
    return std::move(*stored);
}

/// Verifies the query under `signer` and spends its nonce.
void acceptSignedQuery(SQLiteConnection& connection, const SignedPairing<PairingQuery>& query,
                       const std::optional<PairingDevice>& signer, std::int64_t now) {
    // An empty signer means that the group's history holds no device under the query's signerID.
    require(signer.has_value(), PairingError::unauthorized);
    query.verify(signer->publicKey, signer->id);
    requireFirstUse(connection, query.payload.nonce, query.payload.issuedAt, now);
}

PairingReply answerOwnerQuery(SQLiteConnection& connection, const SignedPairing<PairingQuery>& query,
                              std::int64_t now) {
    GroupBundle bundle = requireStoredGroup(connection, query.payload.groupID);
    auto stored = requireQueriedInvitation(connection, query.payload);
    // Other members are refused here, even for a status. signerID is just a claim at this point;
    // the signature check below proves it.
    require(query.signerID == stored.invitation.signerID, PairingError::unauthorized);
    // The key is taken from the history, so the owner can still ask and cancel after being removed
    // from the group.
    acceptSignedQuery(connection, query, historyMember(bundle, query.signerID), now);
    auto state = stored.stateAt(now);
    if (query.payload.operation == PairingQueryOperation::cancel) {
        // An approved, denied or expired invitation is left as it is and still answered with Ok.
        // Cancelling twice is therefore harmless, and cancelling after approval does not undo the
        // admission.
        if (state == InvitationState::open || state == InvitationState::claimed) {
            // A claimed invitation becomes denied so that the waiting claimant learns of the
            // decision. An open one has no claimant to turn down and is closed as expired.
            auto closed = state == InvitationState::claimed ? InvitationState::denied : InvitationState::expired;
            updateInvitation(connection, stored.invitation.payload.id, closed, stored.claim);
        }
        return PairingReply{PairingReply::Ok{}};
    }
    // The claim goes along because the owner needs its id and device to sign an admission that
    // approveAdmittedClaim accepts.
    return PairingReply{
        PairingReply::Status{PairingStatus{enrollmentStatusOf(state), std::move(stored.claim), std::move(bundle)}}};
}

PairingReply answerClaimantQuery(SQLiteConnection& connection, const SignedPairing<PairingQuery>& query,
                                 std::int64_t now) {
    auto stored = requireQueriedInvitation(connection, query.payload);
    // The claim is tested for presence first, since an open invitation has none to read an id
    // from.
    require(stored.claim && query.payload.claimID == stored.claim->payload.id, PairingError::unauthorized);
    // The device of the stored claim supplies the key because a claimant need not be in the
    // group's history yet.
    acceptSignedQuery(connection, query, stored.claim->payload.device, now);
    auto state = stored.stateAt(now);
    std::optional<GroupBundle> group;
    // The group stays empty in the other states, so a device that is waiting or was denied does
    // not receive the member history.
    if (state == InvitationState::approved) group = requireStoredGroup(connection, query.payload.groupID);
    return PairingReply{
        PairingReply::Status{PairingStatus{enrollmentStatusOf(state), std::move(stored.claim), std::move(group)}}};
}

}  // namespace

PairingReply answerQuery(SQLiteConnection& connection, const SignedPairing<PairingQuery>& query, std::int64_t now) {
    // This must come before the branches, because requireFirstUse counts on a fresh issuedAt when
    // it adds the age limit.
    requireFresh(query.payload.issuedAt, now);
    switch (query.payload.operation) {
        case PairingQueryOperation::group: {
            GroupBundle bundle = requireStoredGroup(connection, query.payload.groupID);
            acceptSignedQuery(connection, query, historyMember(bundle, query.signerID), now);
            return PairingReply{PairingReply::Group{std::move(bundle)}};
        }
        case PairingQueryOperation::ownerStatus:
        case PairingQueryOperation::cancel: return answerOwnerQuery(connection, query, now);
        case PairingQueryOperation::claimantStatus: return answerClaimantQuery(connection, query, now);
    }
    // Each case above returns, so this is reached only for an operation value outside the listed
    // ones.
    fail(PairingError::invalidProof);
}

}  // namespace vantely::service
