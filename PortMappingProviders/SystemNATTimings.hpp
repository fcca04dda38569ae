#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

// The durations of the system NAT adapter, each with its reason.

namespace vantely::systemNATTimings {

/// How long an attempt waits for the service's first answer before it takes
/// the router's state as unknown.
inline constexpr std::chrono::seconds answerTimeout{10};

/// How long a system mapping whose grant is unknown may still stand once its
/// request has ended: a day, far beyond any lifetime the engine asks for
/// (1800 s as the service is built), so the record outlives the mapping.
inline constexpr std::chrono::seconds unknownGrantBound{86'400};

/// Added to a released grant's lifetime: the router may have renewed it just
/// before the request ended.
inline constexpr std::chrono::seconds releaseMargin{60};

/// The heartbeat's period bounds: never more often than every 30 s, and often
/// enough (every 30 minutes at least) that the record's computed bound, half
/// the lifetime within 30 ... 1800 s past updatedAt, never passes while the
/// mapping is held.
inline constexpr std::chrono::seconds shortestHeartbeat{30};
inline constexpr std::chrono::seconds longestHeartbeat{1800};

/// The heartbeat's period for a grant of `lifetime` seconds: half of it in
/// whole seconds, within those bounds (so 30 s below 62 s).
constexpr std::chrono::seconds heartbeatInterval(std::uint32_t lifetime) {
    return std::clamp(std::chrono::seconds(lifetime / 2), shortestHeartbeat, longestHeartbeat);
}

}  // namespace vantely::systemNATTimings
