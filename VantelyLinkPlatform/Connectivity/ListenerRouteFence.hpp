#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "VantelyLinkMappingProtocol/MappingDemandSpec.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteGate.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteUpdate.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingRouteObservation.hpp"

namespace vantely {

/// Turns what one routed listener learns (its demands admitted, the mapping
/// service's observations, its close) into routing updates. Each operation
/// computes at most one update under the gate's lock and hands it to
/// `replace` after releasing it. Any thread.
class ListenerRouteFence {
public:
    using State = ListenerRouteFenceState;

    ListenerRouteFence(std::shared_ptr<ListenerRouteGate> gate,
                       std::function<void(const ListenerRouteUpdate&)> replace);

    const std::shared_ptr<ListenerRouteGate>& gate() const { return gate_; }

    /// The listener's demands were made with the client's observation
    /// sequence at `baseline`: publishes `mapping`. Nothing once closed.
    void admit(const std::vector<MappingDemandSpec>& sockets, std::uint64_t baseline);
    /// Follows one observation; `admitted`, when given, says whether the
    /// client holds the listener's demands.
    void observe(const MappingRouteObservation& observation, std::optional<bool> admitted);
    /// Publishes `stopped` once; nothing is published afterwards.
    void close();

private:
    template <class Change>
    void publishIf(Change change);

    const std::shared_ptr<ListenerRouteGate> gate_;
    const std::function<void(const ListenerRouteUpdate&)> replace_;
};

}  // namespace vantely
