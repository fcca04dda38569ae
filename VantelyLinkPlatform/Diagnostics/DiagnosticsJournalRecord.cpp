/*
 * Converts between a record and its journal line. Writers get failures as exceptions with a
 * journal code, while readers get an empty optional, so one bad line need not end a reading. The
 * schema number is not judged here.
 */
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalRecord.hpp"

#include "Platform/Coding/Codec.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalFailure.hpp"

namespace vantely {

std::string encodeJournalLine(const DiagnosticsJournalRecord& record) {
    return coding::dumpCanonical(coding::encode(record)) + '\n';
}

std::string checkedJournalLine(const DiagnosticsJournalRecord& record) {
    std::string line;
    try {
        line = encodeJournalLine(record);
    } catch (const std::exception& failure) {
        throw DiagnosticsJournalFailure(DiagnosticsJournalFailure::encodingRefused, failure.what());
    }
    // The size already counts the line feed, so exactly 4096 bytes pass.
    if (line.size() > DiagnosticsJournalRecord::longestLine)
        throw DiagnosticsJournalFailure(DiagnosticsJournalFailure::writeUnknown, "a journal line over 4096 bytes");
    return line;
}

std::optional<DiagnosticsJournalRecord> decodeJournalLine(std::string_view line) {
    // This line comes without its feed, hence >=: 4095 bytes plus the feed make 4096, the longest
    // allowed.
    if (line.size() >= DiagnosticsJournalRecord::longestLine) return std::nullopt;
    try {
        return coding::decodeJSON<DiagnosticsJournalRecord>(line, DiagnosticsJournalRecord::longestLine);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vantely

namespace vantely::coding {

JSON Codec<DiagnosticsJournalDetail>::encode(const DiagnosticsJournalDetail& detail) {
    return coding::encode(detail.value);
}

DiagnosticsJournalDetail Codec<DiagnosticsJournalDetail>::decode(const JSON& json) {
    // Checked before the variant is decoded, so an object with both "event" and "worker" is
    // refused rather than read as one of them.
    if (json.is_object() && json.size() != 1) throw DecodingError(DecodingErrorKind::dataCorrupted, oneKeyFailureText);
    return {coding::decode<DiagnosticsJournalDetail::Value>(json)};
}

}  // namespace vantely::coding
