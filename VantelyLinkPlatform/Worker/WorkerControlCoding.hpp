#pragma once

#include <string>
#include <string_view>

#include "VantelyLinkPlatform/Worker/WorkerCommand.hpp"
#include "VantelyLinkPlatform/Worker/WorkerReply.hpp"

// The documents of the worker's control channel: compact JSON, members in any
// order. Encoding throws coding::EncodingError for a value JSON cannot carry
// (a number that is not finite, text that is not UTF-8). Decoding throws
// coding::DecodingError on any failure and never returns part of a value; a
// document over its limit (WorkerControlLimits) is refused unread.

namespace vantely {

std::string encodeWorkerCommand(const WorkerCommand& command);
WorkerCommand decodeWorkerCommand(std::string_view document);

std::string encodeWorkerReply(const WorkerReply& reply);
WorkerReply decodeWorkerReply(std::string_view document);

}  // namespace vantely
