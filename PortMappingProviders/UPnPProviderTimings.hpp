#pragma once

#include <chrono>

// Every duration of the UPnP adapter, its gateway tracking and its held
// mappings, with its reason.

namespace vantely::UPnPProviderTimings {

using namespace std::chrono_literals;

/// How often a held mapping reads its entry back between renewals: a gateway
/// that dropped an entry (reboot, another client) is noticed within a minute.
inline constexpr std::chrono::seconds verification = 60s;
/// Least time between two gateway searches of one adapter: a search costs
/// seconds of SSDP and description traffic.
inline constexpr std::chrono::seconds rediscoveryInterval = 60s;
/// The first wait after a deferred renewal; later waits double, up to the
/// verification interval.
inline constexpr std::chrono::seconds firstRenewalRetry = 5s;
/// The shortest wait before a renewal that is (nearly) due, so a clock that
/// lags by a fraction never spins the keeper.
inline constexpr std::chrono::seconds shortestKeeperWait = 1s;
/// How long a lapsed mapping is kept, at least, before it is given up as
/// lost (besides the lease's own length): a router that restarts needs that long.
inline constexpr std::chrono::seconds shortestLapse = 120s;
/// Read-backs in a row that could not be read before the mapping is suspended.
inline constexpr int failedChecksBeforeSuspension = 3;

}  // namespace vantely::UPnPProviderTimings
