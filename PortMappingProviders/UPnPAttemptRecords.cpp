/*
 * Tracks which candidate of an attempt has an open journal record, in state shared by the mapper's
 * journal function and the adapter. Candidates pass through journalCandidate one after another,
 * and the adapter then takes the remaining one out to settle it. The lock covers single reads and
 * swaps, never a co_await on the journal.
 */
#include "PortMappingProviders/UPnPAttemptRecords.hpp"

#include "PortMappingEngine/JournalError.hpp"
#include "PortMappingEngine/MappingJournal.hpp"

namespace vantely {

UPnPMappingJournal UPnPAttemptRecords::journaling(std::shared_ptr<UPnPAttemptRecords> records,
                                                  std::shared_ptr<MappingJournal> journal, RecordOf recordOf) {
    return [records, journal, recordOf](UPnPMappingRecord candidate) {
        return journalCandidate(records, journal, recordOf, std::move(candidate));
    };
}

runtime::asio::awaitable<void> UPnPAttemptRecords::journalCandidate(std::shared_ptr<UPnPAttemptRecords> records,
                                                                    std::shared_ptr<MappingJournal> journal,
                                                                    RecordOf recordOf, UPnPMappingRecord candidate) {
    // Taken out before the journal is asked, so a failed finish leaves no open candidate, only the
    // stranded mark.
    std::optional<Current> previous = records->takeCurrent();
    if (previous) {
        std::optional<JournalError> failed;
        try {
            co_await journal->finish(previous->operation);
        } catch (const JournalFailure& failure) {
            failed = failure.error();
        }
        if (failed) {
            // Nothing here clears the mark, so one failure turns the attempt's later refusal into
            // uncertain.
            records->state_.withLock([](State& state) { state.stranded = true; });
            throw UPnPJournalFailure(UPnPJournalError{failed->description()});
        }
    }
    const UUID operation = UUID::random();
    std::optional<JournalError> failed;
    try {
        co_await journal->begin(recordOf(candidate, operation));
    } catch (const JournalFailure& failure) {
        failed = failure.error();
    }
    if (failed) throw UPnPJournalFailure(UPnPJournalError{failed->description()});
    // Set only once begin has succeeded; after a failed begin there is no open record to finish.
    records->state_.withLock([&](State& state) { state.current = Current{std::move(candidate), operation}; });
}

std::optional<UPnPAttemptRecords::Current> UPnPAttemptRecords::takeCurrent() {
    return state_.withLock([](State& state) { return std::exchange(state.current, std::nullopt); });
}

std::optional<UUID> UPnPAttemptRecords::takeOperation(const UPnPMappingRecord& record) {
    return state_.withLock([&](State& state) -> std::optional<UUID> {
        // A mismatch leaves the candidate in place, so takeCurrent can still hand it out.
        if (!state.current || !(state.current->record == record)) return std::nullopt;
        return std::exchange(state.current, std::nullopt)->operation;
    });
}

bool UPnPAttemptRecords::isStranded() const {
    return state_.withLock([](const State& state) { return state.stranded; });
}

}  // namespace vantely
