#pragma once

#include <cstdint>
#include <functional>
#include <tuple>

#include "Platform/Core/Hashing.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"

namespace vantely {

/// The mapping coordinator's tuning: every duration it waits comes from here.
struct MappingConfiguration {
    using Duration = runtime::ContinuousClock::duration;

    /// Seconds asked of every provider attempt.
    std::uint32_t requestedLifetime = 0;
    /// The base delay of the reconcile timer.
    Duration reconcileInterval{};
    /// The first retry delay of a slot whose whole chain refused.
    Duration retryWait{};
    /// The cap of the retry delay before the jitter.
    Duration maximumRetryWait{};

    friend bool operator==(const MappingConfiguration&, const MappingConfiguration&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::MappingConfiguration> {
    std::size_t operator()(const vantely::MappingConfiguration& configuration) const noexcept {
        return vantely::hashValues(configuration.requestedLifetime, configuration.reconcileInterval.count(),
                                   configuration.retryWait.count(), configuration.maximumRetryWait.count());
    }
};
