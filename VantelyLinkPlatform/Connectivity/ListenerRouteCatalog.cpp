/*
 * Hands one route update to up to three consumers: the table of current states, a connectivity
 * record and a relay standby. The gated path runs the plain one inside the gate's lock, so no
 * newer revision can be issued halfway through. The two process-wide instances are separate: a
 * route applied to one does not show in the other.
 */
#include "VantelyLinkPlatform/Connectivity/ListenerRouteCatalog.hpp"

#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerConnectivityScope.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerDirectPublication.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteGate.hpp"

namespace vantely {

ListenerRouteCatalog::ListenerRouteCatalog() : connectivity_(std::make_shared<LinkConnectivityCatalog>()) {}

ListenerRouteCatalog& ListenerRouteCatalog::afterLogin() {
    // Never destroyed: listeners and the worker's journal may use it until the process ends.
    static auto* catalog = new ListenerRouteCatalog();
    return *catalog;
}

ListenerRouteCatalog& ListenerRouteCatalog::shared() {
    static auto* catalog = new ListenerRouteCatalog();
    return *catalog;
}

std::map<UUID, ListenerRoutingState> ListenerRouteCatalog::routes() const {
    return routes_.withLock([](const auto& routes) { return routes; });
}

void ListenerRouteCatalog::apply(const ListenerRouteUpdate& update, ListenerConnectivityScope* connectivity,
                                 RelayHostScope* relay) {
    routes_.withLock([&](auto& routes) {
        if (update.state.status == ListenerRoutingState::Status::stopped)
            routes.erase(update.listenerID);
        else
            routes[update.listenerID] = update.state;
    });
    if (connectivity != nullptr) connectivity->reportRouting(update.state);
    // Runs for a state without candidates too, so the relay also learns when direct routes are
    // gone.
    if (relay != nullptr) {
        auto publication = ListenerDirectPublication::of(update.state.candidates);
        relay->updatePublication(std::move(publication.explicitCandidates), std::move(publication.mappedTCPPorts));
    }
}

bool ListenerRouteCatalog::applyIfCurrent(const ListenerRouteUpdate& update, ListenerConnectivityScope* connectivity,
                                          RelayHostScope* relay) {
    // Without a gate there is no revision to compare with, so the update is treated like a stale
    // one.
    if (!update.gate) return false;
    return update.gate->ifCurrent(update, [&] { apply(update, connectivity, relay); });
}

}  // namespace vantely
