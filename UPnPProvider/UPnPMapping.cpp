/*
 * Counts lease expiry and renewal from the instant a mapping was read back, and derives the
 * upstream translation alike for mappings and router status.
 */
#include "UPnPProvider/UPnPMapping.hpp"

#include <algorithm>

namespace vantely {
namespace {

std::optional<UpstreamTranslation> upstreamOf(const std::optional<ExternalAddressReport>& report) {
    return upstreamTranslation(report.value_or(ExternalAddressReport{ExternalAddressReport::Empty{}}));
}

}  // namespace

runtime::ContinuousClock::duration renewalDelay(std::chrono::duration<double> interval,
                                                std::chrono::duration<double> lease) {
    // The margin lowers the floor for short leases: with interval and lease both 20 s it is
    // min(30, 15) = 15, which beats half the interval, 10; at 120 s half wins with 60.
    std::chrono::duration<double> floor = std::min<std::chrono::duration<double>>(
        UPnPMapping::minimumRenewalInterval, lease - UPnPMapping::renewalMargin);
    return std::chrono::duration_cast<runtime::ContinuousClock::duration>(std::max(interval / 2, floor));
}

std::optional<UpstreamTranslation> UPnPMapping::upstream() const { return upstreamOf(externalAddress); }

std::optional<runtime::ContinuousInstant> UPnPMapping::expiresBy() const {
    if (grantedLease == 0) return std::nullopt;
    return verifiedAt + std::chrono::seconds(grantedLease);
}

std::optional<runtime::ContinuousInstant> UPnPMapping::renewalDue() const {
    if (grantedLease == 0) return std::nullopt;
    std::chrono::seconds lease(grantedLease);
    // The full lease serves as the interval too, so 3600 s falls due 1800 s after verification.
    return verifiedAt + renewalDelay(lease, lease);
}

std::optional<UpstreamTranslation> UPnPRouterStatus::upstream() const { return upstreamOf(externalAddress); }

}  // namespace vantely
