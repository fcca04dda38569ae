#pragma once

#include <string>
#include <string_view>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Files/PrivateDirectory.hpp"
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

/// Opens the journal folder as files::openSharedPrivateDirectory does,
/// making what is missing (0700), nothing reached through a link. Throws
/// DiagnosticsJournalFailure: readNoPermission for a link or a folder that is
/// not the user's and closed to others (the journal's own: with mode exactly
/// 0700), writeNoPermission when a folder cannot be made or opened.
files::OwnedDescriptor openJournalDirectory(const files::PrivateDirectory& directory);

/// Appends `line` (a whole line, line feed included) to the role's current
/// file under the role's lock, rotating the files first when it would not
/// fit. A current file whose last line a killed writer left without its line
/// feed gets one first, so the new record stays a line of its own. Throws
/// DiagnosticsJournalFailure (locking, readNoPermission, writeUnknown); what
/// a failed rotation renamed stays renamed.
void appendJournalLine(int directory, DiagnosticsJournalRole role, const DiagnosticsJournalLimits& limits,
                       std::string_view line);

}  // namespace vantely
