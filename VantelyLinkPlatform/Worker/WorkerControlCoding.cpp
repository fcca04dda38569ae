/*
 * Turns the control channel's commands and replies into canonical JSON and back.
 */
#include "VantelyLinkPlatform/Worker/WorkerControlCoding.hpp"

#include "Platform/Coding/Codec.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlLimits.hpp"

namespace vantely {

std::string encodeWorkerCommand(const WorkerCommand& command) { return coding::canonicalJSON(command); }

// Only the decoders are handed a byte limit, one for commands and another for replies; encoding a
// larger value is not stopped here.
WorkerCommand decodeWorkerCommand(std::string_view document) {
    return coding::decodeJSON<WorkerCommand>(document, WorkerControlLimits::maximumCommandBytes);
}

std::string encodeWorkerReply(const WorkerReply& reply) { return coding::canonicalJSON(reply); }

WorkerReply decodeWorkerReply(std::string_view document) {
    return coding::decodeJSON<WorkerReply>(document, WorkerControlLimits::maximumReplyBytes);
}

}  // namespace vantely
