#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalLimits.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalRecord.hpp"

// The journal's files on disk, shared by both roles' processes: in one
// private folder (0700), per role a current file "<role>-0.jsonl" and older
// ones up to "<role>-<filesPerRole - 1>.jsonl", and a lock file
// "<role>.lock" whose flock serialises one write of a role's writers, never
// waited for. Every file is the user's, 0600, with one link; nothing is
// reached through a symbolic link. Each write opens and closes everything,
// and nothing is synced: a record is diagnostics, not data.

namespace vantely {

/// "app-0.jsonl" and the like.
std::string journalFileName(DiagnosticsJournalRole role, std::int64_t index);

/// Opens the journal folder, making it (0700) and its missing parents (0700)
/// first. Throws DiagnosticsJournalFailure: the errno of a parent that could
/// not be made, writeNoPermission when the folder cannot be made,
/// readNoPermission when it cannot be opened or is not the user's with mode 0700.
files::OwnedDescriptor openJournalDirectory(const std::filesystem::path& directory);

/// Appends `line` (a whole line, line feed included) to the role's current
/// file under the role's lock, rotating the files first when it would not
/// fit. A current file whose last line a killed writer left without its line
/// feed gets one first, so the new record stays a line of its own. Throws
/// DiagnosticsJournalFailure (locking, readNoPermission, writeUnknown); what
/// a failed rotation renamed stays renamed.
void appendJournalLine(int directory, DiagnosticsJournalRole role, const DiagnosticsJournalLimits& limits,
                       std::string_view line);

}  // namespace vantely
