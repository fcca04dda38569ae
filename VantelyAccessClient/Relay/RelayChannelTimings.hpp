#pragma once

#include <chrono>

// Every duration of the relay channel: the relay WebSocket, the acknowledged
// channel over it, the loopback bridges, the controller's relay route and
// the host's relay scope. All run on the injected continuous clock.

namespace vantely {

struct RelayChannelTimings {
    /// From opening a relay socket to the relay's ready message. The relay
    /// gives a new socket 15 s to join after its challenge; waiting longer
    /// gains nothing.
    static constexpr std::chrono::seconds joinDeadline{15};
    /// The longest a relay socket lives, counted from its join, however long
    /// its session lasts.
    static constexpr std::chrono::seconds socketLifetime{7300};

    /// Longest credit wait, and oldest age of an unacknowledged chunk, before
    /// the acknowledged channel closes.
    static constexpr std::chrono::seconds maximumAcknowledgementAge{15};
    /// How often the acknowledged channel's watchdog looks at its oldest chunk.
    static constexpr std::chrono::seconds watchdogInterval{1};
    /// The shortest gap between two `changed` reports of one channel.
    static constexpr std::chrono::seconds reportSpacing{2};
    /// The most one measured wait adds to the channel's counters.
    static constexpr std::chrono::hours longestMeasuredInterval{24};

    /// A loopback channel's connect, or an accepted one's start.
    static constexpr std::chrono::seconds loopbackStartLimit{10};
    /// How long the rendezvous service has to grant a controller's allocation.
    static constexpr std::chrono::seconds allocationLimit{20};
    /// A host's control connection that stayed up this long resets the
    /// reconnection back-off.
    static constexpr std::chrono::seconds controlSteadyUptime{60};
};

}  // namespace vantely
