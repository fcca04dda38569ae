/*
 * Supplies the non-template parts of the deadline race: the due test, the choice of error and the
 * clock adapter.
 */
#include "VantelyAccessClient/Transport/HandshakeDeadline.hpp"

#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely::handshake_detail {

bool isDue(const runtime::Clock& clock, runtime::ContinuousInstant deadline) {
    // The deadline instant itself already counts as due.
    return !(clock.now() < deadline);
}

void throwRaceFailure(const runtime::CancellationToken& caller, bool due, std::exception_ptr error,
                      std::exception_ptr timeoutError) {
    if (caller.isCancelled()) runtime::throwTaskCancellation();
    // There is no error when the value merely came late, and rethrowing a null exception pointer
    // would be undefined.
    if (due || !error) std::rethrow_exception(timeoutError);
    std::rethrow_exception(error);
}

runtime::Clock continuousClock(HostAccessClock clock) {
    return runtime::Clock{
        .now = [read = clock.read] { return read().instant; },
        .sleep = [clock](runtime::Clock::duration duration) { return clock.sleepUntil(clock.read().instant + duration); },
    };
}

}  // namespace vantely::handshake_detail
