#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "PortMappingEngine/JournalRecord.hpp"

namespace vantely {

// The journal file: one JSON object, {"records":[...],"version":1}, written
// canonically (members sorted, no whitespace). Pure functions over bytes, so
// the file store and the fuzz target share one reader; both throw
// JournalFailure.

/// The largest journal file read; a real one holds a few records.
inline constexpr std::size_t journalFileSizeLimit = 4 * 1024 * 1024;
/// The format version written, and the only one read.
inline constexpr std::int64_t journalFileVersion = 1;

/// The file holding `records` in this order. writeFailed when a record
/// cannot be encoded (a timestamp that is not finite).
std::string encodeJournalFile(const std::vector<JournalRecord>& records);

/// The records of a journal file, in file order. Throws JournalFailure:
/// corrupt for more than journalFileSizeLimit bytes (unparsed), for bytes
/// that do not decode (the decoder's text, with the member path), for two
/// records of one operation ("duplicate operations") and for a PCP ownership
/// of a version other than 1 or 2 ("PCP version N", the first in file
/// order); unsupportedVersion for a version other than 1, whose records are
/// not looked at.
std::vector<JournalRecord> decodeJournalFile(std::string_view bytes);

}  // namespace vantely
