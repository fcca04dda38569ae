#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

struct NetworkBenchmarkResult;

/// The routing a benchmark test observed; text and JSON as the case name.
VANTELY_ENUM(NetworkBenchmarkRouting, relay, vpnRouteObserved, tunnelInterfacePresent, physicalRoutesObserved, loopback,
             unknown)

/// The routing of a result from its path and its four snapshots: the relay
/// path is `relay` whatever they say; else a VPN route in any snapshot, then
/// a tunnel interface in any, then all four loopback, then all four physical
/// without a tunnel interface (present and false), else `unknown`. A missing
/// snapshot counts for no "any" rule and fails the "all four" rules.
NetworkBenchmarkRouting observedRouting(const NetworkBenchmarkResult& result);

}  // namespace vantely
