#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Core/UUID.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRoutingState.hpp"

namespace vantely {

class ListenerRouteGate;

/// One published change of a routed listener's routing state. `listenerID`
/// is the gate's id: unique per routed listener, whatever its port. The gate
/// rides along so the consumer can tell, under the gate's lock, whether a
/// newer revision overtook this one before it arrived.
struct ListenerRouteUpdate {
    UUID listenerID;
    ListenerRoutingState state;
    std::shared_ptr<ListenerRouteGate> gate;
    std::uint64_t revision = 0;
};

}  // namespace vantely
