// Fuzz target: diagnostics journal files as an export reads them. Whatever
// the input, no exception leaves the line decoder or the export's filter;
// every record a line decodes to, written again within a journal line's
// length, decodes to the same record; the filter's copy holds only current-schema lines of at most
// 4096 bytes, and filtering it again changes nothing.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "FuzzDriver.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsArchive.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalRecord.hpp"

namespace vantely {
namespace {

using fuzz::require;

/// Calls `visit` with each line of `text`, without its line feed.
template <class Visit>
void forEachJournalLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        visit(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

std::string_view withoutLineFeed(std::string_view line) {
    require(line.ends_with('\n'), "an encoded record ends with a line feed");
    return line.substr(0, line.size() - 1);
}

void checkRecordOf(std::string_view line) {
    const auto record = decodeJournalLine(line);
    if (!record) return;
    // The record type has no equality: one canonical line stands for it.
    const auto encoded = encodeJournalLine(*record);
    // Written afresh a record may grow past a journal line ("0" becomes
    // "0.0"); the export leaves such a record out.
    if (encoded.size() > DiagnosticsJournalRecord::longestLine) return;
    const auto again = decodeJournalLine(withoutLineFeed(encoded));
    require(again.has_value(), "a decoded record is written as a line that decodes");
    require(encodeJournalLine(*again) == encoded, "a decoded record is written and read back equal");
}

void checkExportCopy(std::string_view contents) {
    const auto copy = currentJournalRecords(contents);
    require(copy.empty() || copy.ends_with('\n'), "the copy is whole lines");
    forEachJournalLine(copy, [](std::string_view line) {
        require(line.size() + 1 <= DiagnosticsJournalRecord::longestLine, "a copied line is at most 4096 bytes");
        const auto record = decodeJournalLine(line);
        require(record.has_value(), "a copied line decodes");
        require(record->schema == DiagnosticsJournalRecord::currentSchema, "a copied line is of the current schema");
    });
    require(currentJournalRecords(copy) == copy, "filtering the copy again changes nothing");
}

void fuzzOne(ByteView input) {
    const auto contents = textOf(input);
    try {
        forEachJournalLine(contents, checkRecordOf);
        checkExportCopy(contents);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        fuzz::broken("no exception leaves the journal's reader");
    }
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) { return vantely::fuzz::runStandalone(argc, argv, 16384, "read without a crash"); }

#endif
