#pragma once

#include <optional>

#include "AccessService/Store/SQLiteConnection.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"

// The stored bundle of every registered device group. Callers replay a
// bundle before they store it; the table keeps it as it is.

namespace vantely::service {

std::optional<GroupBundle> loadGroup(SQLiteConnection& connection, const UUID& groupID);
/// Adds a group that is not stored yet.
void insertGroup(SQLiteConnection& connection, const GroupBundle& bundle);
/// Replaces a stored group's bundle by a longer history of it.
void updateGroup(SQLiteConnection& connection, const GroupBundle& bundle);

}  // namespace vantely::service
