// Fuzz target: the documents of the worker's control channel, each input read
// both as a command and as a reply. Whatever the input, only the coder's
// DecodingError leaves a decoder; a document over its limit never decodes; a
// decoded message is written as one text that reads back equal.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzDriver.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlCoding.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlLimits.hpp"

namespace vantely {
namespace {

using fuzz::require;

/// The decoded message, or nothing when the decoder refused the document.
template <class Message>
std::optional<Message> decodedOrNothing(Message (*decode)(std::string_view), std::string_view document) {
    try {
        return decode(document);
    } catch (const coding::DecodingError&) {
        return std::nullopt;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        fuzz::broken("only a decoding error leaves a decoder");
    }
}

/// Outside every try: a message that was read and cannot be written again
/// stops the run.
template <class Message>
void checkRewritten(const Message& message, std::string (*encode)(const Message&),
                    Message (*decode)(std::string_view)) {
    const auto written = encode(message);
    require(encode(decode(written)) == written, "a decoded message is written and read back equal");
}

void fuzzOne(ByteView input) {
    const auto document = textOf(input);
    const auto command = decodedOrNothing(&decodeWorkerCommand, document);
    const auto reply = decodedOrNothing(&decodeWorkerReply, document);
    if (command) {
        require(document.size() <= WorkerControlLimits::maximumCommandBytes, "a command over its limit is refused");
        checkRewritten(*command, &encodeWorkerCommand, &decodeWorkerCommand);
    }
    if (reply) {
        require(document.size() <= WorkerControlLimits::maximumReplyBytes, "a reply over its limit is refused");
        checkRewritten(*reply, &encodeWorkerReply, &decodeWorkerReply);
        require(decodeWorkerReply(encodeWorkerReply(*reply)) == *reply, "a decoded reply reads back equal");
    }
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

// Beyond the reply's limit, so that the bound is met as well.
int main(int argc, char** argv) { return vantely::fuzz::runStandalone(argc, argv, 40000, "decoded without a crash"); }

#endif
