/*
 * Maps invitations and their claims to table rows, with the state stored as its case name and the
 * claim as a nullable record. Nothing here rewrites a row when its expiry passes; `stateAt` works
 * that out from the clock, so the stored `state` alone can be out of date.
 */
#include "AccessService/Store/InvitationTable.hpp"

#include "AccessService/Store/StoredRecord.hpp"

namespace vantely::service {

// With an expiry of 500, an open invitation is still open at 499 and expired at 500, while an
// approved one stays approved at any time.
InvitationState StoredInvitation::stateAt(std::int64_t now) const {
    bool undecided = state == InvitationState::open || state == InvitationState::claimed;
    return undecided && now >= invitation.payload.expiresAt ? InvitationState::expired : state;
}

std::optional<StoredInvitation> loadInvitation(SQLiteConnection& connection, const UUID& invitationID) {
    auto statement = connection.prepare("SELECT invitation, state, claim FROM invitations WHERE id = ?");
    statement.bindAll(invitationID.uppercaseText());
    if (!statement.step()) return std::nullopt;
    auto state = caseNamed<InvitationState>(statement.text(1));
    // A name that matches no case is reported as corrupt state instead of falling back to a
    // default.
    if (!state) fail(PairingError::corruptState);
    StoredInvitation stored{storedRecord<SignedPairing<DeviceInvitation>>(statement.text(0)), *state, std::nullopt};
    // The null check has to come first, since `text` turns NULL into an empty string.
    if (!statement.isNull(2)) stored.claim = storedRecord<SignedPairing<DeviceClaim>>(statement.text(2));
    return stored;
}

// The group id and expiry are copied out of the record into columns so that counting and pruning
// can filter on them in SQL. The literal 'open' must stay equal to the case name that
// `loadInvitation` parses.
void insertInvitation(SQLiteConnection& connection, const SignedPairing<DeviceInvitation>& invitation) {
    const auto& payload = invitation.payload;
    connection
        .prepare(
            "INSERT INTO invitations (id, group_id, invitation, expires_at, redemption_verifier, state) "
            "VALUES (?, ?, ?, ?, ?, 'open')")
        .bindAll(payload.id.uppercaseText(), payload.groupID.uppercaseText(), storedText(invitation), payload.expiresAt,
                 payload.redemptionVerifier)
        .run();
}

// Overwrites both columns, so a caller that changes only the state must pass the existing claim
// again or it is erased.
void updateInvitation(SQLiteConnection& connection, const UUID& invitationID, InvitationState state,
                      const std::optional<SignedPairing<DeviceClaim>>& claim) {
    auto statement = connection.prepare("UPDATE invitations SET state = ?, claim = ? WHERE id = ?");
    statement.bind(1, caseName(state));
    if (claim)
        statement.bind(2, storedText(*claim));
    else
        statement.bindNull(2);
    statement.bind(3, invitationID.uppercaseText()).run();
}

std::size_t countLiveInvitations(SQLiteConnection& connection, const UUID& groupID, std::int64_t now) {
    // Counts by time alone: an approved or denied invitation still counts until its expiry.
    auto statement = connection.prepare("SELECT count(*) FROM invitations WHERE group_id = ? AND expires_at > ?");
    statement.bindAll(groupID.uppercaseText(), now).step();
    return static_cast<std::size_t>(statement.integer(0));
}

void pruneInvitations(SQLiteConnection& connection, std::int64_t before) {
    connection.prepare("DELETE FROM invitations WHERE expires_at < ?").bindAll(before).run();
}

}  // namespace vantely::service
