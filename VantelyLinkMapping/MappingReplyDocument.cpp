#include "VantelyLinkMapping/MappingReplyDocument.hpp"

#include <exception>

#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"

namespace vantely {

std::string mappingReplyDocument(const MappingReply& reply) {
    try {
        std::string document = encodeMappingReply(reply);
        if (document.size() <= MappingServiceConfiguration::maximumReplyBytes) return document;
    } catch (const std::exception&) {
        // Answered as too large: the client learns only that no state could be given.
    }
    return encodeMappingReply(MappingReply{MappingReply::Failure{MappingServiceError::unavailable}});
}

}  // namespace vantely
