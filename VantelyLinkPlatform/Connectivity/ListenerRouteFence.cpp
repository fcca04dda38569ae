/*
 * Runs each change on the state inside the gate and delivers the resulting update, if there is
 * one, outside it.
 */
#include "VantelyLinkPlatform/Connectivity/ListenerRouteFence.hpp"

#include <utility>

namespace vantely {

ListenerRouteFence::ListenerRouteFence(std::shared_ptr<ListenerRouteGate> gate,
                                       std::function<void(const ListenerRouteUpdate&)> replace)
    : gate_(std::move(gate)), replace_(std::move(replace)) {}

void ListenerRouteFence::admit(const std::vector<MappingDemandSpec>& sockets, std::uint64_t baseline) {
    publishIf([&](State& state) { return state.admit(sockets, baseline); });
}

void ListenerRouteFence::observe(const MappingRouteObservation& observation, std::optional<bool> admitted) {
    publishIf([&](State& state) { return state.apply(observation, admitted); });
}

void ListenerRouteFence::close() {
    publishIf([](State& state) { return state.close(); });
}

// `change` tells whether there is something to publish; state and revision are copied under the
// same lock, so they belong together. `replace_` runs unlocked because a consumer may call the
// gate's ifCurrent(), which takes the same non-recursive mutex.
template <class Change>
void ListenerRouteFence::publishIf(Change change) {
    auto update = gate_->withState([&](State& state) -> std::optional<ListenerRouteUpdate> {
        if (!change(state)) return std::nullopt;
        return ListenerRouteUpdate{gate_->id(), state.value, gate_, state.revision};
    });
    if (update) replace_(*update);
}

}  // namespace vantely
