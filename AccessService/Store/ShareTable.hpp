#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "AccessService/Store/SQLiteConnection.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"

// Published temporary invitations. A withdrawn share stays recorded until it
// is pruned, so that it is never published again.

namespace vantely::service {

struct StoredShare {
    SignedPairing<TemporaryInvitation> invitation;
    bool withdrawn = false;

    /// Published, not withdrawn and not expired at wall-clock second `now`.
    bool isLiveAt(std::int64_t now) const { return !withdrawn && now < invitation.payload.expiresAt; }
};

std::optional<StoredShare> loadShare(SQLiteConnection& connection, const UUID& invitationID);
void insertShare(SQLiteConnection& connection, const SignedPairing<TemporaryInvitation>& invitation);
void markShareWithdrawn(SQLiteConnection& connection, const UUID& invitationID);
/// The host's shares that are neither withdrawn nor expired at `now`.
std::size_t countLiveShares(SQLiteConnection& connection, const UUID& hostID, std::int64_t now);
/// Forgets shares that expired before `before`.
void pruneShares(SQLiteConnection& connection, std::int64_t before);

}  // namespace vantely::service
