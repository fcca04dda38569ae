#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The closed set of a network benchmark's failures, in their order; JSON
/// and text as the case name.
VANTELY_ENUM(NetworkBenchmarkError, invalidLink, expired, unavailable, timedOut, protocolViolation, integrity, limit,
             busy, pathChanged, cancelled)

/// The one failure type a benchmark error is thrown in.
using NetworkBenchmarkFailure = Failure<NetworkBenchmarkError>;

}  // namespace vantely
