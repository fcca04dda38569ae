/*
 * Builds networking values whose preparation wraps a listener or host route in a port mapping.
 * Each preparation checks the client's role, lets the maker create the unstarted listener and its
 * adapter, joins them in a ListenerRouteMapping and returns closures that share that mapping.
 * Starting, closing and stopping go through the mapping, which is given the listener's own
 * operations to work with; what needs no mapping is copied over as it is.
 */
#include "VantelyLinkPlatform/Connectivity/RoutedNetworking.hpp"

#include <type_traits>

#include "VantelyLinkPlatform/Connectivity/ListenerMappingError.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// Awaits one operation of `mapping` while holding it, so the routed
/// listener may be dropped by its owner while the operation runs.
template <class T>
asio::awaitable<T> routedHolding([[maybe_unused]] std::shared_ptr<ListenerRouteMapping> mapping,
                                 asio::awaitable<T> operation) {
    // The mapping is never read here: its place in the coroutine frame is what keeps it alive
    // until the operation ends.
    if constexpr (std::is_void_v<T>)
        co_await std::move(operation);
    else
        co_return co_await std::move(operation);
}

// Both preparations call this before their maker, so a client of the wrong role throws before a
// listener exists. The resulting policy goes to the maker and to the mapping alike, which keeps
// the two on the same ports.
ListenerPortPolicy routedPolicy(const MappingServiceClient& client, MappingClientRole role) {
    if (client.role() != role) throw ListenerMappingFailure(ListenerMappingError::invalidBinding);
    return ListenerPortPolicy{role};
}

}  // namespace

AfterLoginNetworking routed(bool isQualified, std::shared_ptr<MappingServiceClient> client, RoutedAfterLoginMaker make,
                            ListenerRouteMapping::Context context) {
    AfterLoginNetworking networking;
    networking.isQualified = isQualified;
    // Calls only copy from the captures, so the closure can be used repeatedly, each time with a
    // new listener and mapping around the same client.
    networking.prepare = [client = std::move(client), make = std::move(make), context = std::move(context)] {
        const ListenerPortPolicy policy = routedPolicy(*client, MappingClientRole::worker);
        auto [listener, adapter] = make(policy);
        // Only the adapter is moved out; the listener's closures are still copied below.
        auto mapping = ListenerRouteMapping::make(client, policy, std::move(adapter), listener.close, context);
        PreparedAfterLoginListener routedListener;
        routedListener.start = [mapping, start = listener.start] {
            return routedHolding(mapping, mapping->start(start));
        };
        routedListener.next = listener.next;
        routedListener.refreshPolicy = listener.refreshPolicy;
        routedListener.close = [mapping] { mapping->close(); };
        routedListener.stop = [mapping, stop = listener.stop] { return routedHolding(mapping, mapping->stop(stop)); };
        return routedListener;
    };
    return networking;
}

TemporarySharingNetworking routed(
    bool isQualified, std::shared_ptr<MappingServiceClient> client, RoutedTemporaryHostMaker makeHost,
    std::function<PreparedTemporaryGuestRoute(const TemporaryGuestRouteRequest&)> prepareGuest,
    ListenerRouteMapping::Context context) {
    TemporarySharingNetworking networking;
    networking.isQualified = isQualified;
    // Guests get neither the role check nor a mapping, so a client of the wrong role stops hosting
    // but not joining.
    networking.prepareGuest = std::move(prepareGuest);
    networking.prepareHost = [client = std::move(client), makeHost = std::move(makeHost),
                              context = std::move(context)](const TemporaryHostRouteRequest& request) {
        const ListenerPortPolicy policy = routedPolicy(*client, MappingClientRole::app);
        auto [route, adapter] = makeHost(request, policy);
        auto mapping = ListenerRouteMapping::make(client, policy, std::move(adapter), route.closeAdmission, context);
        PreparedTemporaryHostRoute routedRoute;
        routedRoute.route = route.route;
        routedRoute.start = [mapping, start = route.start] { return routedHolding(mapping, mapping->start(start)); };
        routedRoute.closeAdmission = [mapping] { mapping->close(); };
        routedRoute.stop = [mapping, stop = route.stop] {
            // A temporary route's stop has a cleanup result to report, so it takes stopTemporary,
            // and routedHolding hands the result on.
            return routedHolding(mapping, mapping->stopTemporary(stop));
        };
        return routedRoute;
    };
    return networking;
}

}  // namespace vantely
