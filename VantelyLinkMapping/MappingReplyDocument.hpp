#pragma once

#include <string>

#include "VantelyLinkMappingProtocol/MappingReply.hpp"

namespace vantely {

/// The document that answers a request with `reply`: its encoding when that
/// fits `maximumReplyBytes`, else the encoding of failure(unavailable), so
/// every request gets an answer its client can read.
std::string mappingReplyDocument(const MappingReply& reply);

}  // namespace vantely
