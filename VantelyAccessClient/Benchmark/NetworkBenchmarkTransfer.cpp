#include "VantelyAccessClient/Benchmark/NetworkBenchmarkTransfer.hpp"

#include <utility>

namespace vantely {

namespace {

/// The shortest duration a throughput is computed over, so that a transfer
/// the clock saw end at once gives a large figure rather than a division by
/// zero.
constexpr double shortestTransferSeconds = 0.000001;

}  // namespace

NetworkBenchmarkTransfer::NetworkBenchmarkTransfer(std::int64_t bytes, double seconds, std::string sha256,
                                                   std::vector<double> loadedRTTMilliseconds)
    : bytes_(bytes),
      seconds_(seconds),
      sha256_(std::move(sha256)),
      megabitsPerSecond_(static_cast<double>(bytes) * 8 /
                         (seconds > shortestTransferSeconds ? seconds : shortestTransferSeconds) / 1000000),
      loadedRTTMilliseconds_(std::move(loadedRTTMilliseconds)) {}

}  // namespace vantely
