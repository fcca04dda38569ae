#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The diagnostics archive a user passes on: one zip with the folder
// "Vantely Link Diagnostics/" holding the summary, a copy of each journal file
// of both roles with only its records of the current schema (each written
// afresh, so a damaged or foreign line never leaves the machine), and a
// README. It is built in memory and written whole, private from its first
// byte: a failure leaves the destination as it was and no temporary file.

namespace vantely {

/// The README's text.
inline constexpr std::string_view diagnosticsArchiveReadme =
    "Local Vantely Link metadata and bounded event logs. No invitation links, device keys, passwords, IP "
    "addresses, desktop pixels or input payloads are collected. Records can be incomplete after a crash or queue "
    "overflow. No report is uploaded automatically.\n";

/// The most a journal file can hold: the largest file limit and one line.
inline constexpr std::size_t largestJournalFile = 1'048'576 + 4096;

/// The lines of `contents` that decode as records of the current schema,
/// each encoded again and ended by a line feed; every other line is left out.
std::string currentJournalRecords(std::string_view contents);

/// Writes the archive of the journal files in `journalDirectory` (an open
/// folder), indices 0 to `filesPerRole` - 1 of each role, and of
/// `summaryJSON`, to `destination`, replacing what is there. A role's files
/// are read as one view, even while the other role rotates them: no record
/// under two names, none left out between them. A journal file missing from
/// that view is left out; one over `largestJournalFile` is read up to it,
/// its cut line dropped. Throws DiagnosticsJournalFailure (readNoPermission
/// for a journal file that fails its checks, readUnknown when one cannot be
/// read or the files keep rotating), archive::ArchiveError, or
/// std::system_error when the destination cannot be written.
void writeDiagnosticsArchive(int journalDirectory, std::int64_t filesPerRole, std::string_view summaryJSON,
                             const std::filesystem::path& destination);

}  // namespace vantely
