#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "AccessService/Store/SQLiteConnection.hpp"
#include "VantelyAccessProtocol/PairingRecords.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"

// Join invitations and the one claim each may receive. An invitation lives
// open → claimed → approved (its claim was admitted) or denied (cancelled
// with a claim present); one cancelled before any claim, or past its expiry
// while still undecided, is expired.

namespace vantely::service {

VANTELY_ENUM(InvitationState, open, claimed, approved, denied, expired)

struct StoredInvitation {
    SignedPairing<DeviceInvitation> invitation;
    InvitationState state = InvitationState::open;
    std::optional<SignedPairing<DeviceClaim>> claim;

    /// The state as of wall-clock second `now`: undecided past the expiry is expired.
    InvitationState stateAt(std::int64_t now) const;
};

std::optional<StoredInvitation> loadInvitation(SQLiteConnection& connection, const UUID& invitationID);
/// Adds a new, open invitation of a stored group.
void insertInvitation(SQLiteConnection& connection, const SignedPairing<DeviceInvitation>& invitation);
void updateInvitation(SQLiteConnection& connection, const UUID& invitationID, InvitationState state,
                      const std::optional<SignedPairing<DeviceClaim>>& claim);
/// Invitations of the group that have not expired at `now`.
std::size_t countLiveInvitations(SQLiteConnection& connection, const UUID& groupID, std::int64_t now);
/// Forgets invitations that expired before `before`.
void pruneInvitations(SQLiteConnection& connection, std::int64_t before);

}  // namespace vantely::service
