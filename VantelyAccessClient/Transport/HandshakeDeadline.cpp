#include "VantelyAccessClient/Transport/HandshakeDeadline.hpp"

#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely::handshake_detail {

bool isDue(const HostAccessClock& clock, runtime::ContinuousInstant deadline) {
    return !(clock.read().instant < deadline);
}

void throwRaceFailure(const runtime::CancellationToken& caller, bool due, std::exception_ptr error) {
    if (caller.isCancelled()) runtime::throwTaskCancellation();
    if (due || !error) throw GatewayFailure(GatewayError::handshakeTimedOut);
    std::rethrow_exception(error);
}

}  // namespace vantely::handshake_detail
