/*
 * Keeps each group's bundle as record text under the group's id, beside a revision and a digest
 * computed from that same bundle. Insert and update write all three together so that they agree,
 * while load decodes only the bundle.
 */
#include "AccessService/Store/GroupTable.hpp"

#include "AccessService/Store/StoredRecord.hpp"

namespace vantely::service {

std::optional<GroupBundle> loadGroup(SQLiteConnection& connection, const UUID& groupID) {
    auto statement = connection.prepare("SELECT bundle FROM groups WHERE id = ?");
    statement.bindAll(groupID.uppercaseText());
    if (!statement.step()) return std::nullopt;
    return storedRecord<GroupBundle>(statement.text(0));
}

void insertGroup(SQLiteConnection& connection, const GroupBundle& bundle) {
    // The revision is one more than the number of changes: a bundle without changes is revision 1,
    // one with three changes is 4.
    connection.prepare("INSERT INTO groups (id, bundle, revision, digest) VALUES (?, ?, ?, ?)")
        .bindAll(bundle.genesis.payload.groupID.uppercaseText(), storedText(bundle),
                 static_cast<std::int64_t>(bundle.changes.size() + 1), PairingCrypto::digest(bundle))
        .run();
}

void updateGroup(SQLiteConnection& connection, const GroupBundle& bundle) {
    // An id that is not stored matches no row, and the call still returns normally.
    connection.prepare("UPDATE groups SET bundle = ?, revision = ?, digest = ? WHERE id = ?")
        .bindAll(storedText(bundle), static_cast<std::int64_t>(bundle.changes.size() + 1),
                 PairingCrypto::digest(bundle), bundle.genesis.payload.groupID.uppercaseText())
        .run();
}

}  // namespace vantely::service
