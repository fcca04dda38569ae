#pragma once

#include <exception>

#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"

namespace vantely {

/// The benchmark failure that stands for any error: a benchmark failure
/// stays its case, a task cancellation is `cancelled`, a peer TLS time-out
/// `timedOut`, and everything else (no error included) `unavailable`.
NetworkBenchmarkError benchmarkError(const std::exception_ptr& error);

}  // namespace vantely
