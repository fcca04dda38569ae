#pragma once

#include "AccessService/Store/SQLiteConnection.hpp"

// The tables of the service's stored state and the one step that creates
// them. The schema version lives in PRAGMA user_version.

namespace vantely::service {

inline constexpr int serviceSchemaVersion = 1;

/// Brings a new database to the current schema; refuses a database written
/// by an unknown version. Runs inside the caller's transaction.
void migrateServiceSchema(SQLiteConnection& connection);

}  // namespace vantely::service
