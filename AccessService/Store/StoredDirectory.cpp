/*
 * Builds the directory's callbacks, each of which starts a coroutine that runs one database
 * transaction and turns the result into an answer. Callbacks and coroutines share ownership of the
 * database, so it outlives a query still in progress. Groups are verified and shares checked for
 * expiry after their transaction has ended, which keeps that work out of it; a nonce is recorded
 * within its transaction.
 */
#include "AccessService/Store/StoredDirectory.hpp"

#include "AccessService/Store/GroupTable.hpp"
#include "AccessService/Store/NonceTable.hpp"
#include "AccessService/Store/ShareTable.hpp"

namespace vantely::service {
namespace {

// Parameters by value: the coroutine frames own what they use.

asio::awaitable<std::optional<VerifiedDeviceGroup>> storedGroup(std::shared_ptr<ServiceDatabase> database,
                                                                UUID groupID) {
    // Capturing by reference works because this frame stays suspended, with groupID in it, until
    // the transaction is over.
    auto bundle =
        co_await database->transaction([&](SQLiteConnection& connection) { return loadGroup(connection, groupID); });
    if (!bundle) co_return std::nullopt;
    // Only replayed bundles are stored; one that fails now is not trusted.
    std::optional<VerifiedDeviceGroup> group;
    try {
        // If this throws, group stays empty and the caller gets the same answer as for an unknown
        // group.
        group = bundle->verify();
    } catch (const std::exception&) {
    }
    co_return group;
}

asio::awaitable<std::optional<TemporaryInvitation>> storedShare(std::shared_ptr<ServiceDatabase> database,
                                                                ServiceClock clock, UUID invitationID) {
    auto share = co_await database->transaction(
        [&](SQLiteConnection& connection) { return loadShare(connection, invitationID); });
    // The clock is read after the wait for the database, so a share that expired meanwhile is not
    // returned.
    if (!share || !share->isLiveAt(clock.wallSeconds())) co_return std::nullopt;
    co_return share->invitation.payload;
}

asio::awaitable<bool> storedNonce(std::shared_ptr<ServiceDatabase> database, ServiceClock clock, UUID nonce,
                                  std::int64_t expiresAt) {
    // Read before the transaction, so time spent waiting for the database is not included in now.
    std::int64_t now = clock.wallSeconds();
    bool recorded = co_await database->transaction(
        [&](SQLiteConnection& connection) { return recordNonce(connection, nonce, expiresAt, now); });
    co_return recorded;
}

}  // namespace

ServiceDirectory storedDirectory(std::shared_ptr<ServiceDatabase> database, ServiceClock clock) {
    // The callbacks are matched to the directory's members by position, so their order matters.
    return ServiceDirectory{
        [database](const UUID& groupID) { return storedGroup(database, groupID); },
        [database, clock](const UUID& invitationID) { return storedShare(database, clock, invitationID); },
        [database, clock](const UUID& nonce, std::int64_t expiresAt) {
            return storedNonce(database, clock, nonce, expiresAt);
        }};
}

}  // namespace vantely::service
