#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "Platform/Runtime/ContinuousClock.hpp"
#include "PortMappingCore/ExternalAddressReport.hpp"
#include "PortMappingCore/UpstreamTranslation.hpp"
#include "UPnPProvider/UPnPMappingRecord.hpp"

// A mapping installed (or renewed) and verified by reading it back, and the
// router's status as read before mapping. Instants are continuous-clock
// instants: a router's lease runs on while this machine sleeps.

namespace vantely {

struct UPnPMapping {
    /// The floor of the renewal delay, so short leases are not renewed in a burst.
    static constexpr std::chrono::seconds minimumRenewalInterval{30};
    /// How long before a lease's end a renewal is due at the latest.
    static constexpr std::chrono::seconds renewalMargin{5};

    UPnPMappingRecord record;
    /// The lease as the router reported it on read-back, 0 for permanent.
    std::uint32_t grantedLease = 0;
    runtime::ContinuousInstant verifiedAt;
    /// From the status read before the map; a renewal keeps it.
    std::optional<ExternalAddressReport> externalAddress;

    /// An absent report counts as empty (hidden by the router).
    std::optional<UpstreamTranslation> upstream() const;
    /// Nothing for a permanent mapping.
    std::optional<runtime::ContinuousInstant> expiresBy() const;
    /// Half the lease, but at least 30 s unless that would reach the lease's
    /// end, and never later than 5 s before it; nothing for a permanent mapping.
    std::optional<runtime::ContinuousInstant> renewalDue() const;

    bool operator==(const UPnPMapping&) const = default;
};

/// When to renew something renewed every `interval` whose lease ends after
/// `lease`: max(interval/2, min(30 s, lease − 5 s)). Leases of 35 s or more
/// keep the 30-s floor; a shorter one is renewed 5 s before its end (a 30-s
/// lease at 25 s), never at or after it.
runtime::ContinuousClock::duration renewalDelay(std::chrono::duration<double> interval,
                                                std::chrono::duration<double> lease);

struct UPnPRouterStatus {
    UPnPActions::GetStatusInfo::Response connection;
    /// Absent when GetExternalIPAddress failed or was answered with a fault.
    std::optional<ExternalAddressReport> externalAddress;

    std::optional<UpstreamTranslation> upstream() const;
    bool operator==(const UPnPRouterStatus&) const = default;
};

}  // namespace vantely
