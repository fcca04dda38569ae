#pragma once

#include <string>
#include <string_view>

#include "VantelyLinkMappingProtocol/MappingCommand.hpp"
#include "VantelyLinkMappingProtocol/MappingReply.hpp"
#include "VantelyLinkMappingProtocol/MappingStateSnapshot.hpp"

// The documents that cross between the mapping service and its clients:
// compact JSON, members in any order. Decoding throws coding::DecodingError on
// any failure and never returns part of a value; a document over its limit
// (maximumCommandBytes for commands, maximumReplyBytes for replies and
// snapshots) is refused unread, though callers bound sizes before this.

namespace vantely {

std::string encodeMappingCommand(const MappingCommand& command);
MappingCommand decodeMappingCommand(std::string_view document);

std::string encodeMappingReply(const MappingReply& reply);
MappingReply decodeMappingReply(std::string_view document);

std::string encodeMappingStateSnapshot(const MappingStateSnapshot& snapshot);
MappingStateSnapshot decodeMappingStateSnapshot(std::string_view document);

}  // namespace vantely
