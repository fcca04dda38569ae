/*
 * Checks equality and hashing of the identifiers that tie challenges and input to a connection.
 * Connections are built from a single byte, so a row can state at a glance which ones are the
 * same. Each table then varies one field at a time, which makes a comparison that skips a field
 * fail in the row for that field.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "Platform/Core/UUID.hpp"
#include "VantelyClient/RemoteChallengeID.hpp"
#include "VantelyClient/RemoteInputContext.hpp"

namespace vantely {
namespace {

// Fills the first byte of an otherwise zero UUID, so equal arguments give equal connections and
// different arguments give different ones.
RemoteConnectionID identifiersTestConnection(std::uint8_t first) {
    UUID::Storage bytes{};
    bytes[0] = first;
    return RemoteConnectionID{UUID(bytes)};
}

TEST(RemoteChallengeID, EqualAndHashedByConnectionAndOrdinal) {
    struct Row {
        const char* label;
        RemoteChallengeID left;
        RemoteChallengeID right;
        bool equal;
    };
    const Row rows[] = {
        {"same connection and ordinal", {identifiersTestConnection(1), 4}, {identifiersTestConnection(1), 4}, true},
        {"same connection, other ordinal", {identifiersTestConnection(1), 4}, {identifiersTestConnection(1), 5}, false},
        {"other connection, same ordinal", {identifiersTestConnection(1), 4}, {identifiersTestConnection(2), 4}, false},
        {"largest ordinal",
         {identifiersTestConnection(1), UINT64_MAX},
         {identifiersTestConnection(1), UINT64_MAX},
         true},
    };
    // Equal identifiers must hash alike for unordered containers to find them. Unequal values may
    // collide in general, so the unequal rows hold for these chosen inputs and a new way of mixing
    // the fields could upset them.
    const std::hash<RemoteChallengeID> hash;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.left == row.right, row.equal);
        // Distinct identifiers here also hash apart: the hash covers both fields.
        EXPECT_EQ(hash(row.left) == hash(row.right), row.equal);
    }
}

TEST(RemoteConnectionID, EqualAndHashedByItsUUID) {
    const std::hash<RemoteConnectionID> hash;
    EXPECT_EQ(identifiersTestConnection(3), identifiersTestConnection(3));
    EXPECT_NE(identifiersTestConnection(3), identifiersTestConnection(4));
    // The connection's hash is exactly that of its UUID, with nothing mixed in.
    EXPECT_EQ(hash(identifiersTestConnection(3)), std::hash<UUID>{}(identifiersTestConnection(3).rawValue));
}

TEST(RemoteInputContext, EqualityComparesEveryField) {
    struct Row {
        const char* label;
        RemoteInputContext other;
        bool equal;
    };
    // The rows below repeat these three values and change at most one of them, for example
    // generation 12 to 13.
    const RemoteInputContext base{identifiersTestConnection(1), 69733248, 12};
    const Row rows[] = {
        {"same values", {identifiersTestConnection(1), 69733248, 12}, true},
        {"only displayGeneration differs", {identifiersTestConnection(1), 69733248, 13}, false},
        {"only displayID differs", {identifiersTestConnection(1), 69733249, 12}, false},
        {"only the connection differs", {identifiersTestConnection(2), 69733248, 12}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(base == row.other, row.equal);
    }
}

}  // namespace
}  // namespace vantely
