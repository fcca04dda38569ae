#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "Platform/Core/Hashing.hpp"
#include "PortMapping/MappingIntent.hpp"
#include "PortMapping/MappingUnavailability.hpp"
#include "PortMappingCore/NetworkGeneration.hpp"
#include "PortMappingCore/RouterProduct.hpp"
#include "PortMappingCore/UpstreamTranslation.hpp"

namespace vantely {

/// The account of an intent that none of the owned providers managed to map.
struct GapReport {
    MappingIntent intent;
    NetworkGeneration generation;
    /// The owned providers' refusals, in the order they came; order counts
    /// in equality.
    std::vector<ProviderFailure> ownedFailures;
    std::optional<UpstreamTranslation> upstream;
    /// The router's product, when known.
    std::optional<RouterProduct> router;

    friend bool operator==(const GapReport&, const GapReport&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::GapReport> {
    std::size_t operator()(const vantely::GapReport& report) const noexcept {
        return vantely::hashValues(report.intent, report.generation, vantely::hashRange(report.ownedFailures),
                                   report.upstream, report.router);
    }
};
