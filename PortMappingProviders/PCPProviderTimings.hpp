#pragma once

#include <chrono>

// The PCP/NAT-PMP provider's durations, each with its reason.

namespace vantely::pcp_provider_timings {

using namespace std::chrono_literals;

/// The longest grant a client trusts: RFC 6887 section 15's default ceiling
/// for an assigned lifetime.
inline constexpr std::chrono::seconds maximumLifetime = 86400s;
/// The longest wait an error answer may impose before the client asks again,
/// so that a router's long error lifetime does not put a mapping off for hours.
inline constexpr std::chrono::seconds maximumErrorWait = 1800s;
/// The span over which mappings are renewed after a server restart.
inline constexpr std::chrono::seconds restartRenewalWindow = 5s;
/// The shortest time between two reported restarts of one server.
inline constexpr std::chrono::seconds restartCooldown = 60s;
/// How long a client given back by its last user waits for its deletions.
inline constexpr std::chrono::seconds shutdownWithin = 5s;
/// A record whose mapping was never granted may still be held by the router
/// for at most a trusted lifetime after it was written; the minute more is the
/// margin the journal adds to a grant's bound.
inline constexpr std::chrono::seconds ungrantedRecordBound = maximumLifetime + 60s;

}  // namespace vantely::pcp_provider_timings
