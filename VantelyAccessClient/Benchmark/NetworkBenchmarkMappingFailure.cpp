/*
 * Sorts the exception that ended a mapping attempt into one of a few reasons, so that diagnostics
 * carry a fixed code and none of the exception's own text. A cancellation is recognised first,
 * then a journal failure by its kind, and whatever is left falls into one general reason.
 */
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkMappingFailure.hpp"

#include "Platform/Runtime/TaskCancellation.hpp"
#include "PortMappingEngine/JournalError.hpp"

namespace vantely {

namespace {

using MappingFailureReason = NetworkBenchmarkMappingDiagnostics::Failure;

MappingFailureReason mappingFailureOfJournal(JournalError::Kind kind) {
    switch (kind) {
    case JournalError::Kind::locked: return MappingFailureReason::journalBusy;
    case JournalError::Kind::corrupt:
    case JournalError::Kind::unsupportedVersion: return MappingFailureReason::journalCorrupt;
    case JournalError::Kind::unreadable:
    case JournalError::Kind::writeFailed:
    case JournalError::Kind::duplicateOperation:
    case JournalError::Kind::unknownOperation: return MappingFailureReason::journalUnavailable;
    }
    // Reached only by a kind that no case names; without it such a value would run off the end of
    // the function.
    return MappingFailureReason::journalUnavailable;
}

MappingFailureReason mappingFailureOf(const std::exception_ptr& failure) {
    // Must come before the handlers below, where a cancellation could end up as `unavailable`.
    if (runtime::isTaskCancellation(failure)) return MappingFailureReason::cancelled;
    try {
        std::rethrow_exception(failure);
    } catch (const JournalFailure& journal) {
        return mappingFailureOfJournal(journal.error().kind);
    } catch (...) {
        return MappingFailureReason::unavailable;
    }
}

}  // namespace

NetworkBenchmarkMappingDiagnostics mappingDiagnostics(const std::exception_ptr& failure) {
    NetworkBenchmarkMappingDiagnostics diagnostics;
    diagnostics.state = NetworkBenchmarkMappingDiagnostics::State::failed;
    // std::rethrow_exception needs a non-null pointer, so a null one is answered here and never
    // reaches mappingFailureOf.
    diagnostics.failure = failure ? mappingFailureOf(failure) : MappingFailureReason::unavailable;
    return diagnostics;
}

}  // namespace vantely
