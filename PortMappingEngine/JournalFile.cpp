/*
 * Turns the record list into the bytes of a journal file and back. Decoding goes in stages, size,
 * parse, version, records and then the checks across records, and a stage runs only when those
 * before it passed. Coding errors leave as JournalFailure, writeFailed from encoding and corrupt
 * from decoding.
 */
#include "PortMappingEngine/JournalFile.hpp"

#include <unordered_set>
#include <variant>

#include "Platform/Coding/Codec.hpp"
#include "PortMappingEngine/JournalError.hpp"

namespace vantely {
namespace {

/// What is read first: a file of another version is known by this alone.
struct JournalFileHeader {
    std::int64_t version = 0;
    static constexpr auto codingFields() { return std::tuple{coding::field("version", &JournalFileHeader::version)}; }
};

struct JournalFileContents {
    std::vector<JournalRecord> records;
    std::int64_t version = journalFileVersion;
    static constexpr auto codingFields() {
        using coding::field;
        return std::tuple{field("records", &JournalFileContents::records),
                          field("version", &JournalFileContents::version)};
    }
};

[[noreturn]] void throwCorrupt(std::string description) {
    throw JournalFailure(JournalError::corrupt(std::move(description)));
}

/// The checks across records, which the record coder cannot make.
void checkJournalRecords(const std::vector<JournalRecord>& records) {
    // insert gives false for an operation already in the set, so the second of two equal ones
    // throws.
    std::unordered_set<UUID> operations;
    for (const auto& record : records)
        if (!operations.insert(record.operation).second) throwCorrupt("duplicate operations");
    for (const auto& record : records) {
        const auto* pcp = std::get_if<ProviderOwnership::PCP>(&record.ownership.value);
        if (pcp && pcp->version != 1 && pcp->version != 2) throwCorrupt("PCP version " + std::to_string(pcp->version));
    }
}

}  // namespace

std::string encodeJournalFile(const std::vector<JournalRecord>& records) {
    try {
        return coding::canonicalJSON(JournalFileContents{records, journalFileVersion});
    } catch (const coding::EncodingError& error) {
        throw JournalFailure(JournalError::writeFailed(error.what()));
    }
}

std::vector<JournalRecord> decodeJournalFile(std::string_view bytes) {
    // A file of exactly the limit passes; one byte more is refused before any parsing.
    if (bytes.size() > journalFileSizeLimit)
        throwCorrupt("journal larger than " + std::to_string(journalFileSizeLimit) + " bytes");
    std::vector<JournalRecord> records;
    try {
        auto json = coding::parseBounded(bytes, journalFileSizeLimit);
        auto header = coding::decode<JournalFileHeader>(json);
        // Compared before the records are decoded, so a file of another version whose records have
        // a different shape is reported as unsupportedVersion, not corrupt. The handler below
        // takes only DecodingError and lets this failure through.
        if (header.version != journalFileVersion)
            throw JournalFailure(JournalError::unsupportedVersion(header.version));
        records = coding::decode<JournalFileContents>(json).records;
    } catch (const coding::DecodingError& error) {
        throwCorrupt(error.what());
    }
    checkJournalRecords(records);
    return records;
}

}  // namespace vantely
