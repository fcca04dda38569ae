#pragma once

#include "VantelyLinkPlatform/Worker/WorkerCommand.hpp"
#include "VantelyLinkPlatform/Worker/WorkerReply.hpp"

namespace vantely {

/// Whether the application may take `reply` as the answer to `command`:
/// status, reconcile, pauseNow and policyChanged are answered with a status
/// or a failure (which ends the call with its error), never with an
/// inspection report; such a reply is an invalidRequest. An inspection call
/// fits every reply here: what it makes of a status or a failure is the
/// client's to judge.
bool replyFits(const WorkerCommand& command, const WorkerReply& reply);

}  // namespace vantely
