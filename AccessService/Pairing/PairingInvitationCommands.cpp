/*
 * Takes a join invitation from creation through inspection to its claim. Each function loads the
 * stored record and judges its state as of now, since an open invitation can run out without being
 * written to. createInvitation stores what a member signed, and claimInvitation moves it from open
 * to claimed with one device's claim attached. Approval then comes from mutateGroup and cancelling
 * from answerOwnerQuery. Resending the same invitation or claim is answered with Ok while it is
 * still acceptable, so a client that lost a reply can retry.
 */
#include "AccessService/Pairing/PairingInvitationCommands.hpp"

#include <algorithm>

#include "AccessService/Pairing/PairingRequestChecks.hpp"
#include "AccessService/Store/GroupTable.hpp"
#include "AccessService/Store/InvitationTable.hpp"
#include "AccessService/Store/StoredRecord.hpp"
#include "VantelyAccessProtocol/DevicePairingLink.hpp"

namespace vantely::service {
namespace {

/// Invitations are kept this long past their expiry, so late polls still
/// learn that they expired.
constexpr std::int64_t invitationRetentionSeconds = 86400;

StoredInvitation requireStoredInvitation(SQLiteConnection& connection, const UUID& invitationID) {
    auto stored = loadInvitation(connection, invitationID);
    if (!stored) fail(PairingError::invalidLink);
    return std::move(*stored);
}

/// The refusal of an invitation that takes no new claim.
[[noreturn]] void refuseClosedInvitation(InvitationState state) {
    // Callers rule out open first, because whatever is neither denied nor expired is reported as
    // alreadyClaimed, approved invitations included.
    fail(state == InvitationState::denied    ? PairingError::denied
         : state == InvitationState::expired ? PairingError::expired
                                             : PairingError::alreadyClaimed);
}

}  // namespace

PairingReply createInvitation(SQLiteConnection& connection, const SignedPairing<DeviceInvitation>& invitation,
                              std::int64_t now) {
    const auto& offered = invitation.payload;
    // Verifying the bundle yields the members after the replay, so a removed member finds no entry
    // here and cannot invite.
    auto group = requireStoredGroup(connection, offered.groupID).verify();
    auto signer = std::find_if(group.members.begin(), group.members.end(),
                               [&](const PairingDevice& member) { return member.id == invitation.signerID; });
    require(signer != group.members.end(), PairingError::unauthorized);
    invitation.verify(signer->publicKey, signer->id);
    require(offered.challenge.size() == 32 && offered.redemptionVerifier.size() == 32, PairingError::invalidProof);
    require(now < offered.expiresAt, PairingError::expired);
    // With now at 1000, an expiry of 1690 passes and 1691 is refused. The check above has already
    // ruled out an expiry at or before now.
    require(offered.expiresAt - now <= maximumInvitationLeadSeconds, PairingError::invalidProof);
    // This comes before the capacity check, so a resend succeeds even when the group is full.
    // Payloads are compared without their signatures, so signing the same invitation again is no
    // conflict.
    if (auto existing = loadInvitation(connection, offered.id)) {
        require(storedText(existing->invitation.payload) == storedText(offered), PairingError::conflict);
        return PairingReply{PairingReply::Ok{}};
    }
    pruneInvitations(connection, now - invitationRetentionSeconds);
    // The count is taken before the insert: 15 live invitations leave room for a sixteenth, 16 do
    // not.
    require(countLiveInvitations(connection, offered.groupID, now) < maximumLiveInvitationsPerGroup,
            PairingError::capacity);
    insertInvitation(connection, invitation);
    return PairingReply{PairingReply::Ok{}};
}

PairingReply inspectInvitation(SQLiteConnection& connection, const UUID& invitationID, std::int64_t now) {
    auto stored = requireStoredInvitation(connection, invitationID);
    auto state = stored.stateAt(now);
    if (state != InvitationState::open) refuseClosedInvitation(state);
    auto bundle = loadGroup(connection, stored.invitation.payload.groupID);
    // createInvitation requires a stored group, so a missing one here means inconsistent records
    // and not an unknown group.
    if (!bundle) fail(PairingError::corruptState);
    // The genesis is copied out first because the bundle itself is moved into the same reply.
    auto genesis = bundle->genesis;
    return PairingReply{PairingReply::Invitation{std::move(stored.invitation), std::move(genesis), std::move(bundle)}};
}

PairingReply claimInvitation(SQLiteConnection& connection, const PairingCommand::Claim& claim, std::int64_t now) {
    const auto& offered = claim.claim.payload;
    auto stored = requireStoredInvitation(connection, offered.invitationID);
    const auto& invitation = stored.invitation.payload;
    // The token is checked before the state, so a wrong one gets invalidProof whether the
    // invitation is open or closed.
    require(DevicePairingLink::isValidRedemption(claim.redemptionToken, invitation.redemptionVerifier),
            PairingError::invalidProof);
    require(offered.groupID == invitation.groupID, PairingError::invalidProof);
    offered.device.validate();
    // The key comes from the claim itself, so this proves that the claimant holds that key, not
    // that it belongs to the group. Membership needs a later admission.
    claim.claim.verify(offered.device.publicKey, offered.device.id);
    // The challenge ties the signed claim to this invitation, so a claim signed for another
    // challenge cannot be filed here.
    require(offered.challenge == invitation.challenge, PairingError::invalidProof);
    auto state = stored.stateAt(now);
    if (state == InvitationState::open) {
        updateInvitation(connection, invitation.id, InvitationState::claimed, claim.claim);
        return PairingReply{PairingReply::Ok{}};
    }
    // The same signed claim is accepted again while claimed or approved, but not once denied or
    // expired. A different claim gets the refusal for the state, which is alreadyClaimed for the
    // first two.
    bool sameClaim = stored.claim && storedText(*stored.claim) == storedText(claim.claim);
    if (!sameClaim || state == InvitationState::denied || state == InvitationState::expired)
        refuseClosedInvitation(state);
    return PairingReply{PairingReply::Ok{}};
}

}  // namespace vantely::service
