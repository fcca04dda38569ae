/*
 * Maps a random draw linearly onto the retry jitter range and bundles that mapping with the real
 * clocks for live use.
 */
#include "PortMappingEngine/MappingCoordinatorEnvironment.hpp"

#include <cmath>
#include <utility>

#include "Platform/Core/Random.hpp"
#include "PortMappingEngine/MappingCoordinatorTimings.hpp"

namespace vantely {

// A draw of 2^52 gives the quotient 0.5 and a factor of about 1.0; a draw above the limit would
// land beyond 1.2.
double retryJitterFactor(std::uint64_t draw) {
    // lerp meets both ends exactly; the quotient is exact for every draw.
    return std::lerp(mappingTimings::retryJitterLowest, mappingTimings::retryJitterHighest,
                     static_cast<double>(draw) / static_cast<double>(retryJitterDrawLimit));
}

MappingCoordinatorEnvironment MappingCoordinatorEnvironment::live(runtime::asio::any_io_executor executor) {
    return MappingCoordinatorEnvironment{
        .executor = std::move(executor),
        .clock = runtime::Clock::continuous(),
        .wallClock = &JournalDate::now,
        .jitter = [] { return retryJitterFactor(randomBelow(retryJitterDrawLimit + 1)); },
    };
}

}  // namespace vantely
