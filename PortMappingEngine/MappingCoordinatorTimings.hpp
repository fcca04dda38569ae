#pragma once

#include <chrono>
#include <cstdint>

// The mapping coordinator's own constants; every other duration it waits
// comes from MappingConfiguration.

namespace vantely::mappingTimings {

/// A slot's retry delay doubles per all-refused chain up to 2^16 times the
/// first wait: beyond that the configured cap has long taken over, and the
/// product stays far from overflowing.
inline constexpr std::int64_t retryDoublingLimit = 16;

/// The retry delay, once capped, is multiplied by a factor drawn uniformly
/// from this closed range, so that slots refused together do not retry in
/// step.
inline constexpr double retryJitterLowest = 0.8;
inline constexpr double retryJitterHighest = 1.2;

/// The reconcile interval's multiplier doubles after every pass that removed
/// nothing, up to this: an hour with the service's 60 s interval.
inline constexpr std::int64_t reconcileBackoffLimit = 60;

/// The reconcile timer wakes this long after the earliest stored expiry bound
/// of the records it waits for, so that the bound has surely passed by the
/// wall clock when the pass compares it.
inline constexpr std::chrono::seconds expiryBoundSlack{1};

/// Seconds added to every expiry bound computed from a grant: the router's
/// clock and ours may disagree by this much.
inline constexpr double expiryBoundMarginSeconds = 60;

/// A renewal may have extended a mapping after the journal last recorded it:
/// by up to a whole lifetime for the router protocols, by half a lifetime for
/// the system service, kept within these seconds.
inline constexpr std::uint32_t systemRenewalReachShortest = 30;
inline constexpr std::uint32_t systemRenewalReachLongest = 1800;

}  // namespace vantely::mappingTimings
