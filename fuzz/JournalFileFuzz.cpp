// Fuzz target: whole port-mapping journal files as the file store reads
// them. Whatever the input, reading it either fails with the journal's error
// or gives records that are written as one canonical text and read back
// equal; no other exception leaves the reader.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include "FuzzDriver.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "PortMappingEngine/JournalFile.hpp"

namespace vantely {
namespace {

using fuzz::require;

void fuzzOne(ByteView input) {
    std::vector<JournalRecord> records;
    try {
        records = decodeJournalFile(textOf(input));
    } catch (const JournalFailure&) {
        return;
    }
    // Records that were read can always be written: outside the try, a
    // failure here stops the run.
    auto text = encodeJournalFile(records);
    require(decodeJournalFile(text) == records, "a journal read is written and read back equal");
    require(encodeJournalFile(decodeJournalFile(text)) == text, "one written text per journal");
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
