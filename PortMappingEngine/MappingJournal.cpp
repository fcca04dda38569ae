/*
 * Keeps the journal's records in memory, keyed by operation, and saves the complete set to the
 * store at each change. Every public method runs its body on the actor, so calls from different
 * tasks do not interleave within a change. A change edits a copy of the map and hands it to
 * commit(), which replaces the records in memory only after the store has accepted them. The
 * methods capture the journal by plain pointer, so callers keep it alive until the awaited call
 * ends.
 */
#include "PortMappingEngine/MappingJournal.hpp"

#include <algorithm>

#include "PortMappingEngine/JournalError.hpp"

namespace vantely {

using runtime::asio::awaitable;

// Loading happens in the constructor, before any call can reach the actor. If the store returns
// one operation twice, the later record wins.
MappingJournal::MappingJournal(std::unique_ptr<JournalStore> store, runtime::asio::any_io_executor executor)
    : actor_(executor), store_(std::move(store)) {
    for (auto& record : store_->load()) {
        auto operation = record.operation;
        records_.insert_or_assign(operation, std::move(record));
    }
}

// The identifier breaks ties between equal creation times, so the same records come out in the
// same order whatever the map's layout.
std::vector<JournalRecord> MappingJournal::ordered(const Records& records) const {
    std::vector<JournalRecord> list;
    list.reserve(records.size());
    for (const auto& [operation, record] : records) list.push_back(record);
    // The bytes of an identifier compare as its upper-case text does.
    std::sort(list.begin(), list.end(), [](const JournalRecord& a, const JournalRecord& b) {
        if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
        return a.operation < b.operation;
    });
    return list;
}

// Saving comes first: if it throws, records_ still matches what was last saved, and the exception
// reaches the caller.
void MappingJournal::commit(Records changed) {
    store_->save(ordered(changed));
    records_ = std::move(changed);
}

awaitable<std::vector<JournalRecord>> MappingJournal::allRecords() const {
    return actor_.run([this]() -> awaitable<std::vector<JournalRecord>> { co_return ordered(records_); });
}

awaitable<std::optional<JournalRecord>> MappingJournal::record(UUID operation) const {
    return actor_.run([this, operation]() -> awaitable<std::optional<JournalRecord>> {
        auto found = records_.find(operation);
        if (found == records_.end()) co_return std::nullopt;
        co_return found->second;
    });
}

awaitable<std::vector<JournalRecord>> MappingJournal::records(OwnershipDomain domain) const {
    return actor_.run([this, domain = std::move(domain)]() -> awaitable<std::vector<JournalRecord>> {
        auto list = ordered(records_);
        std::erase_if(list, [&](const JournalRecord& record) { return !(record.domain == domain); });
        co_return list;
    });
}

awaitable<std::vector<JournalRecord>> MappingJournal::unresolved(OwnershipDomain domain) const {
    return actor_.run([this, domain = std::move(domain)]() -> awaitable<std::vector<JournalRecord>> {
        auto list = ordered(records_);
        std::erase_if(list,
                      [&](const JournalRecord& record) { return !(record.domain == domain) || !record.isUnresolved(); });
        co_return list;
    });
}

// Refuses an operation that is already present, so a new record cannot overwrite the trace of an
// earlier side effect.
awaitable<void> MappingJournal::begin(JournalRecord record) {
    return actor_.run([this, record = std::move(record)]() -> awaitable<void> {
        if (records_.contains(record.operation))
            throw JournalFailure(JournalError::duplicateOperation(record.operation));
        auto changed = records_;
        changed.emplace(record.operation, record);
        commit(std::move(changed));
        co_return;
    });
}

// Replaces the whole record, so the caller must pass every field it wants kept; it never creates
// one.
awaitable<void> MappingJournal::update(JournalRecord record) {
    return actor_.run([this, record = std::move(record)]() -> awaitable<void> {
        if (!records_.contains(record.operation)) throw JournalFailure(JournalError::unknownOperation(record.operation));
        auto changed = records_;
        changed.insert_or_assign(record.operation, record);
        commit(std::move(changed));
        co_return;
    });
}

awaitable<void> MappingJournal::refresh(UUID operation, std::optional<JournalRecord::Granted> granted,
                                        JournalDate at) {
    return actor_.run([this, operation, granted, at]() -> awaitable<void> {
        auto found = records_.find(operation);
        // A refresh that arrives after beginCleanup() is ignored without an error, so it cannot
        // touch a record already marked for removal.
        if (found == records_.end() || found->second.state != JournalRecord::State::installed) co_return;
        auto changed = records_;
        auto& record = changed.at(operation);
        record.updatedAt = at;
        // Without a new grant the earlier one stays and only the update time moves.
        if (granted) record.granted = granted;
        commit(std::move(changed));
    });
}

// May be repeated: a call without a bound keeps the one already stored. An unknown operation gives
// an empty result, not an error.
awaitable<std::optional<JournalRecord>> MappingJournal::beginCleanup(UUID operation,
                                                                     std::optional<JournalDate> expiryBound) {
    return actor_.run([this, operation, expiryBound]() -> awaitable<std::optional<JournalRecord>> {
        if (!records_.contains(operation)) co_return std::nullopt;
        auto changed = records_;
        auto& record = changed.at(operation);
        record.state = JournalRecord::State::cleanupPending;
        if (expiryBound) record.expiryBound = expiryBound;
        // Copied before commit(), because record refers into the map that commit() takes over.
        JournalRecord saved = record;
        commit(std::move(changed));
        co_return saved;
    });
}

// Throws when the record is already gone; the coordinator's finishDroppingErrors() relies on
// catching that when a provider has finished it first.
awaitable<void> MappingJournal::finish(UUID operation) {
    return actor_.run([this, operation]() -> awaitable<void> {
        if (!records_.contains(operation)) throw JournalFailure(JournalError::unknownOperation(operation));
        auto changed = records_;
        changed.erase(operation);
        commit(std::move(changed));
        co_return;
    });
}

}  // namespace vantely
