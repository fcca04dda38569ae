/*
 * Turns a pacing mode into fixed rates and a chunk size into its sending interval.
 */
#include "VantelyAccessClient/Relay/RelayChannelPacing.hpp"

#include <algorithm>

namespace vantely {

RelayPacingRates relayPacingRates(RelayChannelPacing pacing) {
    switch (pacing) {
        case RelayChannelPacing::host: return {7'000'000, 250};
        case RelayChannelPacing::controller: return {1'000'000, 100};
        case RelayChannelPacing::loopbackBaseline: return {3'000'000, 150};
        case RelayChannelPacing::loopbackThroughputProbe: return {6'000'000, 150};
    }
    // Reached by a value outside the enumerators, which gets the slowest rates.
    return {1'000'000, 100};
}

std::chrono::nanoseconds relayPacingInterval(const RelayPacingRates& rates, std::size_t bytes) {
    constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;
    const std::int64_t messageGap = nanosecondsPerSecond / rates.messagesPerSecond;
    // For the host, 65,536 bytes take about 9.36 ms against a 4 ms message gap; the two meet at
    // 28,000 bytes.
    const std::int64_t byteGap = static_cast<std::int64_t>(bytes) * nanosecondsPerSecond / rates.bytesPerSecond;
    return std::chrono::nanoseconds(std::max(messageGap, byteGap));
}

}  // namespace vantely
