#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkFailureInfo.hpp"

namespace vantely {

NetworkBenchmarkFailureInfo NetworkBenchmarkFailureInfo::classifying(const std::exception_ptr& error) {
    if (!error) return {};
    AccessDiagnosticEvent event;
    event.describeError(error);
    return {event.failure.value_or(AccessDiagnosticEvent::Failure::other), event.systemErrorDomain,
            event.systemErrorCode};
}

}  // namespace vantely
