#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The paths a network benchmark measures, in the order it runs them.
VANTELY_ENUM(NetworkBenchmarkPath, relay, udp4, udp6, mappedTCP, localTCP, adaptive)

}  // namespace vantely
