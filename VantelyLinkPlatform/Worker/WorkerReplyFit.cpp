/*
 * Compares only which alternatives the command and the reply hold, never their payloads; the one
 * refused pairing is an inspection reply to a non-inspection command.
 */
#include "VantelyLinkPlatform/Worker/WorkerReplyFit.hpp"

#include <variant>

namespace vantely {

bool replyFits(const WorkerCommand& command, const WorkerReply& reply) {
    const bool inspectionCall = std::holds_alternative<WorkerCommand::Inspection>(command.value);
    const bool inspectionReply = std::holds_alternative<WorkerReply::Inspection>(reply.value);
    return inspectionCall || !inspectionReply;
}

}  // namespace vantely
