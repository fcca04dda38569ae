/*
 * Moves lifetimes that lie outside their accepted range to its nearest end and returns the result
 * as a copy, leaving the original as it was.
 */
#include "AccessService/Rendezvous/RendezvousLimits.hpp"

#include <algorithm>

#include "VantelyAccessProtocol/HostControlMessages.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"

namespace vantely::service {

RendezvousLimits RendezvousLimits::clamped() const {
    RendezvousLimits limits = *this;
    limits.leaseSeconds = std::clamp<std::int64_t>(leaseSeconds, 1, host_control::maximumLeaseSeconds);
    limits.allocationSeconds = std::clamp<std::int64_t>(allocationSeconds, 1, RelayAllocation::maximumAllocationSeconds);
    limits.presenceSeconds = std::clamp<std::int64_t>(presenceSeconds, 1, RelayAllocation::maximumPresenceSeconds);
    limits.observationSeconds =
        std::clamp<std::int64_t>(observationSeconds, 1, DirectSourceObservation::maximumAgeSeconds);
    // A refresh of 90 seconds becomes 60 and one of 0 becomes 1. Clamping again changes nothing,
    // so components may each clamp the limits they are given.
    limits.refresh = std::clamp(refresh, std::chrono::seconds(1), std::chrono::seconds(60));
    return limits;
}

}  // namespace vantely::service
