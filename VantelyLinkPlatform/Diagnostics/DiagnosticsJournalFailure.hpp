#pragma once

#include <stdexcept>
#include <string>

// Why a journal write or an export failed, with the code the system log
// carries: readers of the log know these numbers (those of the file errors
// the journal format has always reported), so they stay as they are.

namespace vantely {

struct DiagnosticsJournalFailure : std::runtime_error {
    /// A line over 4096 bytes; a size that cannot be read; a rename or write that failed.
    static constexpr long writeUnknown = 512;
    /// The role's lock is held by another process or open file.
    static constexpr long locking = 255;
    /// A folder or file failed its ownership, mode, type or link check, or could not be opened.
    static constexpr long readNoPermission = 257;
    /// The journal folder, or one above it, could not be made or opened.
    static constexpr long writeNoPermission = 513;
    /// An export could not read a journal file.
    static constexpr long readUnknown = 256;
    /// A record the JSON encoder refused (a number that is not finite).
    static constexpr long encodingRefused = 4866;

    DiagnosticsJournalFailure(long code, const std::string& what) : std::runtime_error(what), code(code) {}

    /// One of the codes above.
    long code;
};

}  // namespace vantely
