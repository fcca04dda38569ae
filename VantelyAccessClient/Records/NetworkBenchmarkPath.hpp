#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The paths a network benchmark measures, in the order it runs them; text
/// and JSON as the case name (`caseNamed` parses it exactly, `allCases`
/// lists them in this order).
VANTELY_ENUM(NetworkBenchmarkPath, relay, udp4, udp6, mappedTCP, localTCP, adaptive)

/// Whether the path runs over a traversal session: every path but the two
/// direct TCP ones.
constexpr bool usesTraversal(NetworkBenchmarkPath path) {
    return path != NetworkBenchmarkPath::mappedTCP && path != NetworkBenchmarkPath::localTCP;
}

/// Whether the path is the traversal session's UDP path of one address family.
constexpr bool isUDP(NetworkBenchmarkPath path) {
    return path == NetworkBenchmarkPath::udp4 || path == NetworkBenchmarkPath::udp6;
}

}  // namespace vantely
