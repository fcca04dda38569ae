// Fuzz target: a private benchmark link's text, read at a fixed time that
// the seed links are current at. Every text is either refused with
// `invalidLink` or `expired` (nothing else may escape the parser), or gives
// a link that expires within the skew-widened window and whose own text
// reads back as the same link and is a fixed point.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <sstream>
#include <string>

#include "FuzzDriver.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkLink.hpp"

namespace vantely {
namespace {

using fuzz::require;

/// The seeds were made at 1'700'000'000 with ten minutes to live.
constexpr std::int64_t benchmarkLinkFuzzNow = 1'700'000'010;

void fuzzOne(ByteView input) {
    std::optional<NetworkBenchmarkLink> link;
    try {
        link.emplace(NetworkBenchmarkLink::parse(textOf(input), benchmarkLinkFuzzNow));
    } catch (const NetworkBenchmarkFailure& failure) {
        require(
            failure.code() == NetworkBenchmarkError::invalidLink || failure.code() == NetworkBenchmarkError::expired,
            "a refused link is invalid or expired");
        require(std::string(failure.what()) == caseName(failure.code()), "a refusal says its case and nothing else");
        return;
    }
    require(input.size() <= NetworkBenchmarkLink::maximumTextBytes, "no text longer than a link is read");
    require(link->expiresAt() > benchmarkLinkFuzzNow &&
                link->expiresAt() - benchmarkLinkFuzzNow <= NetworkBenchmarkLink::maximumRemainingSeconds,
            "an accepted link is current");
    std::string text = link->text();
    auto again = NetworkBenchmarkLink::parse(text, benchmarkLinkFuzzNow);
    require(again.expiresAt() == link->expiresAt(), "the link's text reads back with its expiry");
    require(again.text() == text, "the link's text is a fixed point");
    std::ostringstream printed;
    printed << *link;
    require(printed.str() == "NetworkBenchmarkLink(<redacted>)", "a link prints redacted");
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) { return vantely::fuzz::runStandalone(argc, argv, 9000, "checked without a crash"); }

#endif
