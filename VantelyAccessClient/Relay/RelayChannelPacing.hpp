#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// How fast a relay channel lets data chunks leave. The relay is shared by
/// every session of the service, so each end keeps under a byte rate and a
/// message rate of its own; acknowledgements are never paced.
VANTELY_ENUM(RelayChannelPacing, host, controller, loopbackBaseline, loopbackThroughputProbe)

struct RelayPacingRates {
    std::int64_t bytesPerSecond = 0;
    std::int64_t messagesPerSecond = 0;
};

/// The rates a pacing mode fixes.
RelayPacingRates relayPacingRates(RelayChannelPacing pacing);

/// The time a chunk of `bytes` claims before the next one may leave: the
/// larger of the message gap and the chunk's own share of the byte rate, so
/// small chunks are held by the message rate and large ones by the byte rate.
std::chrono::nanoseconds relayPacingInterval(const RelayPacingRates& rates, std::size_t bytes);

}  // namespace vantely
