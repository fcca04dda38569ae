/*
 * Creates the service's tables and indexes in a new database and leaves a current one untouched.
 * The number in user_version decides: the current version returns at once, 0 runs the creation
 * script, and other values throw. The script sets user_version itself, so inside the caller's
 * transaction the tables and their version mark take effect together or not at all.
 */
#include "AccessService/Store/ServiceSchema.hpp"

#include <string>

namespace vantely::service {
namespace {

// Records are kept as the canonical JSON of their signed envelopes, the form
// in which they are replayed and handed back; the columns beside them are
// what lookups and expiry need.
constexpr const char* schemaCreationSQL = R"sql(
CREATE TABLE groups (
    id TEXT PRIMARY KEY,
    bundle TEXT NOT NULL,
    revision INTEGER NOT NULL,
    digest BLOB NOT NULL
);
CREATE TABLE invitations (
    id TEXT PRIMARY KEY,
    group_id TEXT NOT NULL REFERENCES groups(id),
    invitation TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    redemption_verifier BLOB NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('open', 'claimed', 'approved', 'denied', 'expired')),
    claim TEXT
);
CREATE INDEX invitations_by_group ON invitations(group_id, expires_at);
CREATE INDEX invitations_by_expiry ON invitations(expires_at);
CREATE TABLE shares (
    id TEXT PRIMARY KEY,
    host_id TEXT NOT NULL,
    invitation TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    withdrawn INTEGER NOT NULL DEFAULT 0 CHECK (withdrawn IN (0, 1))
);
CREATE INDEX shares_by_host ON shares(host_id, expires_at);
CREATE INDEX shares_by_expiry ON shares(expires_at);
CREATE TABLE recent_nonces (
    nonce TEXT PRIMARY KEY,
    expires_at INTEGER NOT NULL
);
CREATE INDEX recent_nonces_by_expiry ON recent_nonces(expires_at);
PRAGMA user_version = 1;
)sql";

// With the constant at 2 and the script still writing 1, a database just created would be refused
// at its next opening.
static_assert(serviceSchemaVersion == 1, "add a migration step for the new version");

}  // namespace

void migrateServiceSchema(SQLiteConnection& connection) {
    // SQLite reports 0 for a file whose user_version was never set.
    int version = std::stoi(connection.textOf("PRAGMA user_version").value_or("0"));
    if (version == serviceSchemaVersion) return;
    if (version != 0)
        throw ServiceDatabaseError("The service database has schema version " + std::to_string(version) +
                                   ", which this build does not know.");
    // Only version 0 gets here; the CREATE statements fail if the tables already exist.
    connection.execute(schemaCreationSQL);
}

}  // namespace vantely::service
