#pragma once

#include <vector>

#include "Platform/Runtime/LockedState.hpp"
#include "PortMappingEngine/JournalStore.hpp"

namespace vantely {

/// A journal store in memory, for tests and previews, that can be told to
/// fail every save ("injected failure"). Any thread.
class InMemoryJournalStore final : public JournalStore {
public:
    explicit InMemoryJournalStore(std::vector<JournalRecord> records = {});

    /// The list of the last successful save (or the initial one).
    std::vector<JournalRecord> saved() const;
    /// While set, every save fails with writeFailed("injected failure") and keeps the list.
    void failSaves(bool failing);

    std::vector<JournalRecord> load() override;
    void save(const std::vector<JournalRecord>& records) override;

private:
    runtime::LockedState<std::vector<JournalRecord>> records_;
    runtime::LockedState<bool> failing_{false};
};

}  // namespace vantely
