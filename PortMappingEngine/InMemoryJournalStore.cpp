/*
 * Keeps the journal's record list in memory under one lock and the flag that makes saves fail
 * under another. Readers get copies, so a later save does not change a list already handed out.
 */
#include "PortMappingEngine/InMemoryJournalStore.hpp"

#include "PortMappingEngine/JournalError.hpp"

namespace vantely {

InMemoryJournalStore::InMemoryJournalStore(std::vector<JournalRecord> records) : records_(std::move(records)) {}

std::vector<JournalRecord> InMemoryJournalStore::saved() const {
    return records_.withLock([](const std::vector<JournalRecord>& records) { return records; });
}

void InMemoryJournalStore::failSaves(bool failing) {
    failing_.withLock([&](bool& flag) { flag = failing; });
}

std::vector<JournalRecord> InMemoryJournalStore::load() { return saved(); }

void InMemoryJournalStore::save(const std::vector<JournalRecord>& records) {
    // The two locks are never held together.
    if (failing_.withLock([](bool flag) { return flag; }))
        throw JournalFailure(JournalError::writeFailed("injected failure"));
    // Reached only once the flag was read as unset, so a refused save leaves the previous list
    // whole.
    records_.withLock([&](std::vector<JournalRecord>& stored) { stored = records; });
}

}  // namespace vantely
