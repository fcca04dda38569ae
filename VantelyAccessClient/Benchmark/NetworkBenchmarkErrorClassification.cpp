#include "VantelyAccessClient/Benchmark/NetworkBenchmarkErrorClassification.hpp"

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

NetworkBenchmarkError benchmarkError(const std::exception_ptr& error) {
    if (!error) return NetworkBenchmarkError::unavailable;
    if (runtime::isTaskCancellation(error)) return NetworkBenchmarkError::cancelled;
    try {
        std::rethrow_exception(error);
    } catch (const NetworkBenchmarkFailure& failure) {
        return failure.code();
    } catch (const PeerTLSFailure& failure) {
        // Only the channel's time-out is a verdict of its own; its other
        // failures mean the path could not be used.
        return failure.code() == PeerTLSError::timedOut ? NetworkBenchmarkError::timedOut
                                                        : NetworkBenchmarkError::unavailable;
    } catch (...) {
        return NetworkBenchmarkError::unavailable;
    }
}

}  // namespace vantely
