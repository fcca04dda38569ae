/*
 * Accepts a nonce once by inserting it with duplicates ignored, then asking SQLite whether a row
 * went in.
 */
#include "AccessService/Store/NonceTable.hpp"

namespace vantely::service {

bool recordNonce(SQLiteConnection& connection, const UUID& nonce, std::int64_t expiresAt, std::int64_t now) {
    // Expired rows must go first, or an old copy would block the insert.
    connection.prepare("DELETE FROM recent_nonces WHERE expires_at <= ?").bindAll(now).run();
    auto insert = connection.prepare("INSERT OR IGNORE INTO recent_nonces (nonce, expires_at) VALUES (?, ?)");
    insert.bindAll(nonce.uppercaseText(), expiresAt).run();
    // `changes()` describes the connection's latest write, so no other write may come between.
    auto inserted = connection.prepare("SELECT changes()");
    inserted.step();
    return inserted.integer(0) == 1;
}

}  // namespace vantely::service
