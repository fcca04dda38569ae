#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"

#include "Platform/Coding/Codec.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"

namespace vantely {
namespace {

// Router descriptions and addresses come from outside and may hold bytes that
// are not UTF-8: those are replaced rather than failing, so every value can be
// written.
template <class T>
std::string writeMappingDocument(const T& value) {
    return coding::encode(value).dump(-1, ' ', false, coding::JSON::error_handler_t::replace);
}

template <class T>
T readMappingDocument(std::string_view document, std::size_t maximumBytes) {
    return coding::decodeJSON<T>(document, maximumBytes);
}

}  // namespace

std::string encodeMappingCommand(const MappingCommand& command) { return writeMappingDocument(command); }

MappingCommand decodeMappingCommand(std::string_view document) {
    return readMappingDocument<MappingCommand>(document, MappingServiceConfiguration::maximumCommandBytes);
}

std::string encodeMappingReply(const MappingReply& reply) { return writeMappingDocument(reply); }

MappingReply decodeMappingReply(std::string_view document) {
    return readMappingDocument<MappingReply>(document, MappingServiceConfiguration::maximumReplyBytes);
}

std::string encodeMappingStateSnapshot(const MappingStateSnapshot& snapshot) { return writeMappingDocument(snapshot); }

MappingStateSnapshot decodeMappingStateSnapshot(std::string_view document) {
    return readMappingDocument<MappingStateSnapshot>(document, MappingServiceConfiguration::maximumReplyBytes);
}

}  // namespace vantely
