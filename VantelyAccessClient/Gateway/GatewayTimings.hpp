#pragma once

#include <array>
#include <chrono>

// Every duration of the host gateway and the after-login worker that drives
// it, on the host's continuous clock.

namespace vantely {

struct GatewayTimings {
    /// One connection's whole handshake, from registration to the forwarded banner.
    static constexpr std::chrono::seconds handshakeLimit{10};
    /// A policy refresh leaving less freshness than this stops the gateway.
    /// A challenge lives 30 s but never past the freshness, so with less a
    /// new challenge would be cut short.
    static constexpr std::chrono::seconds minimumFreshness{30};
    /// The longest wait before the next scheduled policy refresh: four
    /// fifths of the longest lifetime the service grants a policy (300 s).
    static constexpr std::chrono::seconds longestRefreshInterval{240};

    /// How often the gateway's bridge samples both transports' buffers.
    static constexpr std::chrono::milliseconds sampleInterval{100};
    /// The shortest gap from one diagnostic event of a relayed connection to
    /// a following `changed` one.
    static constexpr std::chrono::seconds changeReportSpacing{2};
    /// The most one measured wait adds to a relayed connection's counters.
    static constexpr std::chrono::hours longestMeasuredInterval{24};

    /// The worker re-reads its intent this long after each poll ends.
    static constexpr std::chrono::seconds intentPollInterval{1};
    /// An activation's policy loop wakes this often.
    static constexpr std::chrono::seconds policyLoopInterval{1};
    /// The gateway's start, the listener's start and a due policy refresh
    /// each get this long in an activation.
    static constexpr std::chrono::seconds activationStepLimit{20};
    /// The waits after the first, second and every later consecutive failed activation.
    static constexpr std::array<std::chrono::seconds, 3> activationRetryDelays{
        std::chrono::seconds{15}, std::chrono::seconds{30}, std::chrono::seconds{60}};
};

}  // namespace vantely
