/*
 * Carries out publish, inspect and withdraw on the share table through the connection the caller
 * hands in. Publish and withdraw verify the host's signature before they read or write a row,
 * while inspect takes only an id and returns what publish stored. A refused check leaves by
 * exception, so undoing partial work is left to the caller's transaction.
 */
#include "AccessService/Sharing/SharingCommands.hpp"

#include "AccessService/Store/ShareTable.hpp"
#include "AccessService/Store/StoredRecord.hpp"

namespace vantely::service {
namespace {

/// Shares are kept this long past their end, so a late inspect still hears
/// that they expired and a withdrawn one is not published again.
constexpr std::int64_t shareRetentionSeconds = 86400;

/// The invitation's own check and its host's signature.
void verifyHostSigned(const SignedPairing<TemporaryInvitation>& invitation) {
    // The key and id come from the invitation itself, so no stored record of the host is needed.
    invitation.payload.validate();
    invitation.verify(invitation.payload.host.publicKey, invitation.payload.host.id);
}

}  // namespace

TemporarySharingReply publishShare(SQLiteConnection& connection, const SignedPairing<TemporaryInvitation>& invitation,
                                   std::int64_t now) {
    verifyHostSigned(invitation);
    const auto& offered = invitation.payload;
    require(now < offered.expiresAt, PairingError::expired);
    // The limit is 690 seconds: with `now` at 1000, an end at 1690 is accepted and one at 1691 is
    // refused.
    require(offered.expiresAt - now <= maximumShareLeadSeconds, PairingError::invalidProof);
    // A repeat is answered before the capacity check, so a retry succeeds even when the host
    // already holds 16 live shares. Only payloads are compared, not signatures.
    if (auto existing = loadShare(connection, offered.id)) {
        require(storedText(existing->invitation.payload) == storedText(offered), PairingError::conflict);
        require(!existing->withdrawn, PairingError::expired);
        return TemporarySharingReply{TemporarySharingReply::Ok{}};
    }
    pruneShares(connection, now - shareRetentionSeconds);
    // With 15 live shares this one becomes the sixteenth; with 16 it is refused.
    require(countLiveShares(connection, offered.host.id, now) < maximumLiveSharesPerHost, PairingError::capacity);
    insertShare(connection, invitation);
    return TemporarySharingReply{TemporarySharingReply::Ok{}};
}

TemporarySharingReply inspectShare(SQLiteConnection& connection, const UUID& invitationID, std::int64_t now) {
    auto share = loadShare(connection, invitationID);
    if (!share) fail(PairingError::invalidLink);
    require(share->isLiveAt(now), PairingError::expired);
    return TemporarySharingReply{TemporarySharingReply::Invitation{std::move(share->invitation)}};
}

TemporarySharingReply withdrawShare(SQLiteConnection& connection,
                                    const SignedPairing<TemporaryInvitationWithdrawal>& withdrawal) {
    const auto& invitation = withdrawal.payload.invitation;
    verifyHostSigned(invitation);
    const auto& host = invitation.payload.host;
    withdrawal.verify(host.publicKey, host.id);
    if (auto existing = loadShare(connection, invitation.payload.id)) {
        // A withdrawal whose invitation differs from the one stored under its id is refused before
        // the row is marked.
        require(storedText(existing->invitation.payload) == storedText(invitation.payload), PairingError::conflict);
        markShareWithdrawn(connection, invitation.payload.id);
    }
    return TemporarySharingReply{TemporarySharingReply::Ok{}};
}

}  // namespace vantely::service
