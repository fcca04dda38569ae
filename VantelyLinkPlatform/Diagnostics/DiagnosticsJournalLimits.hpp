#pragma once

#include <algorithm>
#include <cstdint>

namespace vantely {

/// How much a journal keeps: each bound is clamped on its own when a journal
/// is made.
struct DiagnosticsJournalLimits {
    /// Size of one journal file: a file grows past it only by a single line
    /// longer than the limit.
    std::int64_t fileBytes = 524'288;
    /// Files kept per role, the current one included.
    std::int64_t filesPerRole = 3;
    /// Records admitted and not yet through their write attempt.
    std::int64_t queuedRecords = 256;

    static constexpr std::int64_t smallestFile = 1024, largestFile = 1'048'576;
    static constexpr std::int64_t fewestFiles = 2, mostFiles = 6;
    static constexpr std::int64_t fewestQueued = 1, mostQueued = 512;

    constexpr DiagnosticsJournalLimits clamped() const {
        return {std::clamp(fileBytes, smallestFile, largestFile), std::clamp(filesPerRole, fewestFiles, mostFiles),
                std::clamp(queuedRecords, fewestQueued, mostQueued)};
    }

    friend bool operator==(const DiagnosticsJournalLimits&, const DiagnosticsJournalLimits&) = default;
};

}  // namespace vantely
