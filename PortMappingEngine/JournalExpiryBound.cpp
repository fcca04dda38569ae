/*
 * Works out until when the router may still hold what a record stands for. A stored bound wins;
 * otherwise two reaches, chosen by the kind of ownership, and a margin are added to the time of
 * the record's last update.
 */
#include "PortMappingEngine/JournalExpiryBound.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "PortMappingEngine/MappingCoordinatorTimings.hpp"

namespace vantely {

namespace {

/// A and B of the bound, in seconds, for a grant of `lifetime` seconds.
std::pair<double, double> expiryReachSeconds(const JournalRecord& record, std::uint32_t lifetime) {
    const auto granted = static_cast<double>(lifetime);
    return std::visit(
        [&](const auto& ownership) -> std::pair<double, double> {
            using Case = std::decay_t<decltype(ownership)>;
            if constexpr (std::is_same_v<Case, ProviderOwnership::UPnPPortMapping>) {
                // With 3600 requested and 1800 granted both reaches are 3600, so a shorter grant
                // does not shorten the bound.
                const auto longer = static_cast<double>(std::max(record.requestedLifetime, lifetime));
                return {longer, longer};
            } else if constexpr (std::is_same_v<Case, ProviderOwnership::SystemDNSSD>) {
                // Halved in whole seconds, then clamped: a grant of 40 gives 20, raised to 30.
                const auto renewal = std::clamp(lifetime / 2, mappingTimings::systemRenewalReachShortest,
                                                mappingTimings::systemRenewalReachLongest);
                return {granted, static_cast<double>(renewal)};
            } else {
                return {granted, granted};
            }
        },
        record.ownership.value);
}

}  // namespace

std::optional<JournalDate> computedExpiryBound(const JournalRecord& record) {
    if (record.expiryBound) return record.expiryBound;
    if (!record.granted || record.granted->lifetime == 0) return std::nullopt;
    const auto [a, b] = expiryReachSeconds(record, record.granted->lifetime);
    // A PCP grant of 3600 ends 3600 + 3600 + 60 = 7260 s after updatedAt.
    return record.updatedAt.advanced(a + b + mappingTimings::expiryBoundMarginSeconds);
}

}  // namespace vantely
