// Fuzz target: the stored form of a remote device profile. Whatever the
// input, only the coder's DecodingError leaves the decoder; a document over
// its limit never decodes; a decoded profile keeps a valid identifier, is
// written as one text that reads back equal, and answers its artwork
// questions consistently.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <cstddef>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzDriver.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "VantelyClient/RemoteDeviceProfile.hpp"

namespace vantely {
namespace {

using fuzz::require;

constexpr std::size_t maximumDocumentBytes = 4096;

std::optional<RemoteDeviceProfile> decodedOrNothing(std::string_view document) {
    try {
        return decodeRemoteDeviceProfile(document, maximumDocumentBytes);
    } catch (const coding::DecodingError&) {
        return std::nullopt;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        fuzz::broken("only a decoding error leaves the decoder");
    }
}

void fuzzOne(ByteView input) {
    const auto document = textOf(input);
    const auto profile = decodedOrNothing(document);
    if (!profile) return;
    require(document.size() <= maximumDocumentBytes, "a document over its limit is refused");
    if (const auto& identifier = profile->modelIdentifier())
        require(!identifier->empty() && identifier->size() <= 128, "a kept identifier is 1 to 128 bytes");

    // Outside every try: a profile that was read and cannot be written again stops the run.
    const auto written = encodeRemoteDeviceProfile(*profile);
    const auto reread = decodeRemoteDeviceProfile(written, maximumDocumentBytes);
    require(reread == *profile, "a decoded profile reads back equal");
    require(encodeRemoteDeviceProfile(reread) == written, "a decoded profile is written the same way twice");

    const auto artworkKind = profile->artworkKind();
    require(!artworkKind || *artworkKind == profile->kind(), "artwork is only of the profile's own kind");
    require(artworkKind || !profile->artworkVariant(), "no artwork variant without an artwork kind");
    require(profile->modelIdentifier() || !profile->supplementalArtworkName(),
            "no supplemental artwork without an identifier");
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

// Beyond the document limit, so that the bound is met as well.
int main(int argc, char** argv) { return vantely::fuzz::runStandalone(argc, argv, 5000, "decoded without a crash"); }

#endif
