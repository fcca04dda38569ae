#include "VantelyAccessClient/Benchmark/NetworkBenchmarkResult.hpp"

#include "VantelyAccessClient/Benchmark/NetworkBenchmarkErrorClassification.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"

namespace vantely {

static_assert(defaults::benchmarkResultStatus == NetworkBenchmarkResult::failed,
              "a new result has failed until a test passes");

NetworkBenchmarkResult::NetworkBenchmarkResult(NetworkBenchmarkPath path, NetworkBenchmarkDate startedAt)
    : status(defaults::benchmarkResultStatus),
      stage(defaults::benchmarkResultStage),
      path_(path),
      startedAt_(startedAt) {}

void NetworkBenchmarkResult::recordFailure(const std::exception_ptr& failure, bool reachedValidation, double elapsed) {
    error = benchmarkError(failure);
    failureInfo = NetworkBenchmarkFailureInfo::classifying(failure);
    if (*error == NetworkBenchmarkError::cancelled)
        status = cancelled;
    else
        status = reachedValidation ? failed : unavailable;
    elapsedMilliseconds = elapsed;
    if (!setupMilliseconds) setupMilliseconds = elapsed;
}

}  // namespace vantely
