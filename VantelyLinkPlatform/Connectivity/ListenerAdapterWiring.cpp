/*
 * Builds the closures through which routing reaches one listener. Each closure shares ownership of
 * the listener, scope or relay standby it uses, so those stay alive as long as the adapter does,
 * while the catalog is held as a bare pointer.
 */
#include "VantelyLinkPlatform/Connectivity/ListenerAdapterWiring.hpp"

namespace vantely {

ListenerMappingAdapter makeListenerMappingAdapter(ListenerAdapterParts parts) {
    return ListenerMappingAdapter{
        .boundSockets = [listener = parts.listener,
                         demands = parts.demands] { return demands.demands(listener->boundPort()); },
        .replaceRoutes =
            [catalog = parts.catalog, connectivity = parts.connectivity,
             relay = parts.relay](const ListenerRouteUpdate& update) {
                catalog->applyIfCurrent(update, connectivity.get(), relay.get());
            },
        .observeClosure =
            [listener = parts.listener, connectivity = parts.connectivity](std::function<void()> handler) {
                // The observer captures the connectivity scope but not the listener: a listener
                // holding an owning pointer to itself would never be destroyed.
                listener->setClosureObserver([connectivity, handler = std::move(handler)] {
                    connectivity->close();
                    if (handler) handler();
                });
            },
    };
}

}  // namespace vantely
