#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "PortMappingEngine/JournalRecord.hpp"
#include "UPnPProvider/UPnPMappingJournal.hpp"

// The journal records of one UPnP attempt: the mapper tries up to four
// external ports, and each candidate is journaled before its AddPortMapping,
// the previous candidate's record finished first, so that at most one record
// of the attempt is open at a time. A record that could not be finished is
// stranded: it stays intended and the attempt ends uncertain.

namespace vantely {

class MappingJournal;

class UPnPAttemptRecords {
public:
    struct Current {
        UPnPMappingRecord record;
        UUID operation;
    };
    /// The journal record of a candidate under a new operation.
    using RecordOf = std::function<JournalRecord(const UPnPMappingRecord& candidate, UUID operation)>;

    /// The journal function handed to the mapper: finishes the previous
    /// candidate's record, then begins the next one's; throws
    /// UPnPJournalFailure with the journal error's text when either fails.
    static UPnPMappingJournal journaling(std::shared_ptr<UPnPAttemptRecords> records,
                                         std::shared_ptr<MappingJournal> journal, RecordOf recordOf);

    /// Takes the open candidate out.
    std::optional<Current> takeCurrent();
    /// The operation of the open candidate when it is `record`'s, taken out.
    std::optional<UUID> takeOperation(const UPnPMappingRecord& record);
    bool isStranded() const;

private:
    static runtime::asio::awaitable<void> journalCandidate(std::shared_ptr<UPnPAttemptRecords> records,
                                                           std::shared_ptr<MappingJournal> journal, RecordOf recordOf,
                                                           UPnPMappingRecord candidate);

    struct State {
        std::optional<Current> current;
        bool stranded = false;
    };

    runtime::LockedState<State> state_;
};

}  // namespace vantely
