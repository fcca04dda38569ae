// Fuzz target: the benchmark's control messages. Whatever the input, only the
// coder's DecodingError leaves the decoder; a document over the message bound
// never decodes; a decoded message is written as one text that reads back
// equal.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "FuzzDriver.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkFrame.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkMessage.hpp"

namespace vantely {
namespace {

using fuzz::require;

constexpr std::size_t benchmarkMessagesFuzzBound = BenchmarkFrame::maximumMessageLength - 1;

std::optional<BenchmarkMessage> decodedOrNothing(std::string_view document) {
    try {
        return decodeBenchmarkMessage(document, benchmarkMessagesFuzzBound);
    } catch (const coding::DecodingError&) {
        return std::nullopt;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        fuzz::broken("only a decoding error leaves the decoder");
    }
}

void fuzzOne(ByteView input) {
    const auto document = textOf(input);
    const auto message = decodedOrNothing(document);
    if (!message) return;
    require(document.size() <= benchmarkMessagesFuzzBound, "a document over the bound is refused");
    // Outside the try: a message that was read and cannot be written again stops the run.
    const std::string written = encodeBenchmarkMessage(*message);
    require(decodeBenchmarkMessage(written, written.size()) == *message, "a decoded message reads back equal");
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

// Beyond the bound, so that it is met as well.
int main(int argc, char** argv) { return vantely::fuzz::runStandalone(argc, argv, 10000, "decoded without a crash"); }

#endif
