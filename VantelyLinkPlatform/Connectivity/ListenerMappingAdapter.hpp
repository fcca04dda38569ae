#pragma once

#include <functional>
#include <vector>

#include "VantelyLinkMappingProtocol/MappingDemandSpec.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteUpdate.hpp"

namespace vantely {

/// What the maker of a listener hands routing along with it.
struct ListenerMappingAdapter {
    /// The listener's bound sockets as mapping demands; read once it has started.
    std::function<std::vector<MappingDemandSpec>()> boundSockets;
    /// Takes one routing change to the listener's consumers; any thread.
    std::function<void(const ListenerRouteUpdate&)> replaceRoutes;
    /// Registers a callback for when the listener closes by itself.
    std::function<void(std::function<void()>)> observeClosure;
};

}  // namespace vantely
