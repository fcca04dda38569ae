#pragma once

#include <variant>

#include "Platform/Core/UUID.hpp"
#include "VantelyAccessProtocol/HostControlMessages.hpp"

// What the control connection's event loop handles, one at a time: the
// service's messages and the connection's own ticks and signals, queued by
// the loops and tasks that produce them.

namespace vantely::host_control_events {

/// A source refresh round ended; `observed`: observations were present before or after it.
struct SourcesFinished {
    bool observed = false;
};
/// The short wait for fresh source observations ran out.
struct SourceWaitExpired {
    UUID id;
};
/// A message of the service.
struct Wire {
    HostControlEvent event;
};
/// The direct candidates or the network may have changed.
struct Changed {};
/// The liveness tick.
struct Ping {};
/// The service answered a ping.
struct Pong {};

using Event = std::variant<SourcesFinished, SourceWaitExpired, Wire, Changed, Ping, Pong>;

}  // namespace vantely::host_control_events
