/*
 * Reads and writes the shares table, one statement per function, on the caller's connection. The
 * signed invitation is stored whole as JSON, with its host and expiry copied into columns for
 * counting and pruning. Ids are bound as uppercase text throughout, because a lookup in another
 * case would find no row.
 */
#include "AccessService/Store/ShareTable.hpp"

#include "AccessService/Store/StoredRecord.hpp"

namespace vantely::service {

std::optional<StoredShare> loadShare(SQLiteConnection& connection, const UUID& invitationID) {
    auto statement = connection.prepare("SELECT invitation, withdrawn FROM shares WHERE id = ?");
    statement.bindAll(invitationID.uppercaseText());
    if (!statement.step()) return std::nullopt;
    return StoredShare{storedRecord<SignedPairing<TemporaryInvitation>>(statement.text(0)), statement.integer(1) != 0};
}

// The withdrawn column takes its default of 0. The primary key refuses an id that is already
// stored, withdrawn or not.
void insertShare(SQLiteConnection& connection, const SignedPairing<TemporaryInvitation>& invitation) {
    const auto& payload = invitation.payload;
    connection.prepare("INSERT INTO shares (id, host_id, invitation, expires_at) VALUES (?, ?, ?, ?)")
        .bindAll(payload.id.uppercaseText(), payload.host.id.uppercaseText(), storedText(invitation), payload.expiresAt)
        .run();
}

void markShareWithdrawn(SQLiteConnection& connection, const UUID& invitationID) {
    connection.prepare("UPDATE shares SET withdrawn = 1 WHERE id = ?").bindAll(invitationID.uppercaseText()).run();
}

// Matches StoredShare::isLiveAt: a share expiring at 100 counts at 99 but not at 100.
std::size_t countLiveShares(SQLiteConnection& connection, const UUID& hostID, std::int64_t now) {
    auto statement =
        connection.prepare("SELECT count(*) FROM shares WHERE host_id = ? AND withdrawn = 0 AND expires_at > ?");
    // A bare count(*) yields one row even when nothing matches, so there is no empty result to
    // handle.
    statement.bindAll(hostID.uppercaseText(), now).step();
    return static_cast<std::size_t>(statement.integer(0));
}

void pruneShares(SQLiteConnection& connection, std::int64_t before) {
    connection.prepare("DELETE FROM shares WHERE expires_at < ?").bindAll(before).run();
}

}  // namespace vantely::service
