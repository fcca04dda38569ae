#pragma once

#include <cstdint>

#include "VantelyAccessClient/Relay/RelayChannelTimings.hpp"
#include "VantelyAccessClient/Transport/ReconnectBackoff.hpp"

namespace vantely {

/// The pacing of a host's control reconnections. The attempt counter lives
/// across every pass and is reset only by a connection that stayed up for a
/// minute, so one that keeps failing quickly backs off to the longest delay.
class RelayHostControlBackoff {
public:
    /// A registered connection ended after running for `uptime`.
    void connectionEnded(runtime::ContinuousClock::duration uptime) {
        if (uptime >= RelayChannelTimings::controlSteadyUptime) attempt_ = 0;
    }
    /// The wait before the next attempt (ReconnectBackoff), which advances the counter.
    runtime::ContinuousClock::duration nextDelay(double jitter) { return nextReconnectDelay(attempt_, jitter); }
    std::int64_t attempt() const { return attempt_; }

private:
    std::int64_t attempt_ = 0;
};

}  // namespace vantely
