// Fuzz target: the JSON form of a paired host, read from hostile text. The
// decoder either refuses with the coder's DecodingError and nothing else, or
// gives a host that is written as an object of exactly the keys "groupID" and
// "hostID" and reads back equal, its canonical text unchanged by a second
// round.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>

#include "FuzzDriver.hpp"
#include "Platform/Coding/Codec.hpp"
#include "VantelyClient/RemotePairedHost.hpp"

namespace vantely {
namespace {

using fuzz::require;

constexpr std::size_t largestPairedHostDocument = 4096;

std::optional<RemotePairedHost> pairedHostOrNothing(std::string_view document) {
    try {
        return coding::decodeJSON<RemotePairedHost>(document, largestPairedHostDocument);
    } catch (const coding::DecodingError&) {
        return std::nullopt;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        fuzz::broken("only a decoding error leaves the decoder");
    }
}

void fuzzOne(ByteView input) {
    const auto host = pairedHostOrNothing(textOf(input));
    if (!host) return;
    const auto encoded = coding::encode(*host);
    require(encoded.is_object() && encoded.size() == 2 && encoded.contains("groupID") && encoded.contains("hostID"),
            "a paired host is written with exactly its two keys");
    const auto written = coding::canonicalJSON(*host);
    const auto again = pairedHostOrNothing(written);
    require(again && *again == *host, "a written paired host reads back equal");
    require(coding::canonicalJSON(*again) == written, "a paired host is written the same way twice");
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

// Beyond the decoder's bound, so that the bound is met as well.
int main(int argc, char** argv) { return vantely::fuzz::runStandalone(argc, argv, 5000, "decoded without a crash"); }

#endif
