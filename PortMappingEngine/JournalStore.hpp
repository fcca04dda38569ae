#pragma once

#include <vector>

#include "PortMappingEngine/JournalRecord.hpp"

namespace vantely {

/// Where the mapping journal keeps its records: the whole list, replaced
/// whole by every save, never a difference. Both operations throw
/// JournalFailure; a store stays usable after either fails.
class JournalStore {
public:
    virtual ~JournalStore() = default;

    /// Every record, in stored order.
    virtual std::vector<JournalRecord> load() = 0;
    /// Stores exactly `records`, in this order, or fails and keeps what it had.
    virtual void save(const std::vector<JournalRecord>& records) = 0;
};

}  // namespace vantely
