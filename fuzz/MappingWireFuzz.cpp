// Fuzz target: the documents that cross between the port-mapping service and
// its clients. Every input is read as a command, a reply and a state snapshot.
// Each reader either refuses the input with a decoding error or gives a value
// that is written and read back equal, and written again to the same text; a
// command that decodes is validated, which may refuse it only as an invalid
// request. Any other exception stops the run.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <optional>

#include "FuzzDriver.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"

namespace vantely {
namespace {

using fuzz::require;

template <class Message>
std::optional<Message> readMessage(std::string_view text, Message (*decode)(std::string_view)) {
    try {
        return decode(text);
    } catch (const coding::DecodingError&) {
        return std::nullopt;
    }
}

/// Whatever reads can be written, outside any try: a failure here stops the run.
template <class Message>
void checkMessage(const std::optional<Message>& message, Message (*decode)(std::string_view),
                  std::string (*encode)(const Message&)) {
    if (!message) return;
    auto written = encode(*message);
    require(decode(written) == *message, "a message read is written and read back equal");
    require(encode(decode(written)) == written, "one written text per message");
}

void checkValidation(const std::optional<MappingCommand>& command) {
    if (!command) return;
    try {
        require(command->validated() == *command, "validation returns the command unchanged");
    } catch (const MappingServiceFailure& failure) {
        require(failure.code() == MappingServiceError::invalidRequest, "validation refuses only as invalid");
    }
}

void fuzzOne(ByteView input) {
    auto text = textOf(input);
    auto command = readMessage(text, &decodeMappingCommand);
    checkMessage(command, &decodeMappingCommand, &encodeMappingCommand);
    checkValidation(command);
    checkMessage(readMessage(text, &decodeMappingReply), &decodeMappingReply, &encodeMappingReply);
    checkMessage(readMessage(text, &decodeMappingStateSnapshot), &decodeMappingStateSnapshot,
                 &encodeMappingStateSnapshot);
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

// One byte over the largest document, so that the limit itself is crossed.
int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, vantely::MappingServiceConfiguration::maximumReplyBytes + 1,
                                        "decoded without a crash");
}

#endif
