#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "PortMapping/OwnershipDomain.hpp"
#include "PortMappingEngine/JournalRecord.hpp"
#include "PortMappingEngine/JournalStore.hpp"

namespace vantely {

/// The write-ahead journal of every side effect the engine causes on a
/// router, shared by the coordinator and every adapter of one engine.
///
/// An actor over one store: each change copies the records, saves the whole
/// list through the store, and only then becomes the journal's state, so a
/// failed save (JournalFailure with the store's error) leaves memory and
/// store as they were. Operations never suspend inside: a save blocks the
/// journal's strand for its fsyncs, which is why that strand runs on the
/// blocking-work pool and not beside the socket readers.
///
/// Lists come in journal order: by createdAt, then by the operation's text.
class MappingJournal {
public:
    /// Loads what the store holds (a later record with an operation already
    /// loaded replaces the earlier one). Blocks for the store's load; throws
    /// its JournalFailure unchanged.
    explicit MappingJournal(std::unique_ptr<JournalStore> store,
                            runtime::asio::any_io_executor executor = blockingWorkExecutor());

    runtime::asio::awaitable<std::vector<JournalRecord>> allRecords() const;
    runtime::asio::awaitable<std::optional<JournalRecord>> record(UUID operation) const;
    /// The records whose domain equals `domain` in all five fields.
    runtime::asio::awaitable<std::vector<JournalRecord>> records(OwnershipDomain domain) const;
    /// Those of records(domain) that are not installed.
    runtime::asio::awaitable<std::vector<JournalRecord>> unresolved(OwnershipDomain domain) const;

    /// Adds a new record; duplicateOperation when its operation is journaled
    /// already (nothing saved, even for an equal record).
    runtime::asio::awaitable<void> begin(JournalRecord record);
    /// Replaces the record of the same operation whole; unknownOperation when there is none.
    runtime::asio::awaitable<void> update(JournalRecord record);
    /// Renews an installed record: updatedAt, and the grant when one is given.
    /// An unknown operation or a record in another state: nothing, no error.
    runtime::asio::awaitable<void> refresh(UUID operation, std::optional<JournalRecord::Granted> granted,
                                           JournalDate at);
    /// Marks the record cleanupPending, with `expiryBound` when one is given
    /// (else the stored bound stays; updatedAt is not touched); the record as
    /// saved, or nothing (and no save) for an unknown operation.
    runtime::asio::awaitable<std::optional<JournalRecord>> beginCleanup(UUID operation,
                                                                        std::optional<JournalDate> expiryBound);
    /// Removes the record; unknownOperation when there is none.
    runtime::asio::awaitable<void> finish(UUID operation);

private:
    using Records = std::unordered_map<UUID, JournalRecord>;

    std::vector<JournalRecord> ordered(const Records& records) const;
    /// Saves `changed` whole, then adopts it; throws the store's failure and keeps the old records.
    void commit(Records changed);

    runtime::Actor actor_;
    std::unique_ptr<JournalStore> store_;
    Records records_;
};

}  // namespace vantely
