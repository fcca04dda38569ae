#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The closed set of the link's failures: what the runtime throws and what a
/// snapshot shows. It carries no text; the interface words each case.
VANTELY_ENUM(LinkProblem, identityUnavailable, remoteAccessUnavailable, nativeGuestConsentUnavailable,
             nativeGuestSystemUnsupported, machineAccessUnavailable, invalidRuntimeResponse, operationFailed)

using LinkFailure = Failure<LinkProblem>;

[[noreturn]] inline void fail(LinkProblem problem) { throw LinkFailure(problem); }

}  // namespace vantely
