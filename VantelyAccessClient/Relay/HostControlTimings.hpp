#pragma once

#include <chrono>

// Every duration of the host's control connection (HostControlConnection and
// its presence), on the continuous clock unless said otherwise.

namespace vantely {

struct HostControlTimings {
    /// From connecting to `ready`. The service gives a socket 15 s to
    /// register after its challenge; waiting longer gains nothing.
    static constexpr std::chrono::seconds handshakeLimit{15};
    /// The liveness tick: a text ping, a heartbeat retry and the silence checks.
    static constexpr std::chrono::seconds pingInterval{60};
    /// Longest silence of the service, and longest wait for a heartbeat's
    /// acknowledgement. A presence lives at most 90 s, so a heartbeat left
    /// unanswered that long has let it lapse. With the tick, a silent service
    /// is noticed within 150 s, the service's own idle limit for this socket.
    static constexpr std::chrono::seconds silenceLimit{90};
    /// One probe connection that observes a plan's public source.
    static constexpr std::chrono::seconds sourceObservationLimit{3};
    /// Before a heartbeat that a change asked for, the longest wait for fresh
    /// source observations.
    static constexpr std::chrono::milliseconds sourceWaitLimit{750};
    /// On the wall clock: an observation expiring within this margin is no
    /// longer fresh enough to advertise.
    static constexpr std::chrono::seconds freshnessMargin{3};
};

}  // namespace vantely
