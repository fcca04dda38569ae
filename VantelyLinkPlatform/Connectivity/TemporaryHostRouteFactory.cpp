/*
 * Assembles an unstarted temporary host route from a local network listener, a relay standby and a
 * mapping adapter. All three are given one connectivity scope, in which the listener also tracks
 * its connections. Scope and standby together form the companions, and the returned closures
 * start, close and stop these along with the listener's own operations.
 */
#include "VantelyLinkPlatform/Connectivity/TemporaryHostRouteFactory.hpp"

#include "VantelyAccessClient/PeerTLS/TemporaryLANNetworking.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerAdapterWiring.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerCompanions.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRelayStandby.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;

// Closes the companions first, then waits for the route's own stop. The cleanup that stop reports
// is dropped and pending is returned in its place; an exception from it passes on. Both parameters
// are values, so the frame keeps them while the stop runs.
awaitable<TemporarySharingCleanup> stopTemporaryHost(ListenerCompanions companions,
                                                     std::function<awaitable<TemporarySharingCleanup>()> stopRoute) {
    companions.close();
    auto stopping = stopRoute();
    co_await std::move(stopping);
    co_return TemporarySharingCleanup::pending;
}

// Wraps a known route as an awaitable, the form the standby's route closure returns. The parameter
// is a value because the body runs only once awaited, when the caller's copy may be gone.
awaitable<AccessRoute> temporaryHostRoute(AccessRoute route) { co_return route; }

}  // namespace

RelayHostScope::Verify temporaryHostRelayCheck() {
    // Every allocation is taken without a check of its own: the service
    // already bound it to this share, the guest gateway proves each guest
    // before the Screen Sharing server is reached, and the standby's cap of
    // 8 tunnels bounds what a stranger can cost.
    return [](RelayAllocation) -> awaitable<void> { co_return; };
}

std::pair<PreparedTemporaryHostRoute, ListenerMappingAdapter> makeTemporaryHostRoute(
    const TemporaryHostRouteRequest& request, ListenerPortPolicy policy,
    const std::shared_ptr<DeviceIdentityStore>& identities, const ListenerFactoryEnvironment& environment) {
    // Made before the listener, whose connection callback captures it; shared ownership keeps it
    // alive for as long as that callback may run.
    auto connectivity = std::make_shared<ListenerConnectivityScope>(environment.catalog->connectivity());
    auto host = TemporaryLANNetworking::prepareHost(
        request, ListenerFactoryEnvironment::portRange(policy), [identities] { return identities->tlsIdentity(); },
        environment.loopbackOnly, environment.directTCPPermission(),
        [connectivity](const std::shared_ptr<PeerTLSConnection>& connection) { connectivity->track(*connection); });
    const TemporaryInvitation& invitation = request.invitation.payload;
    // The route is fixed here and copied into the closure below, so the standby does not depend on
    // the request, which is only borrowed for this call.
    AccessRoute route{AccessRoute::Temporary{invitation.id, invitation.host.id}};
    auto relay = makeListenerRelayStandby(ListenerRelayInputs{
                                              .signer = request.signer,
                                              .transport = environment.transport(),
                                              .route = [route] { return temporaryHostRoute(route); },
                                              .verify = temporaryHostRelayCheck(),
                                              .listener = host.listener,
                                              .closeListener = [listener = host.listener] { listener->close(); },
                                              .connectivity = connectivity,
                                              .testPolicy = environment.testPolicy,
                                          },
                                          environment.relay);

    ListenerCompanions companions{connectivity, relay};
    PreparedTemporaryHostRoute prepared{
        .route = TemporarySharingRoute::relay,
        .start = [companions, start = host.route.start] { return ListenerCompanions::start(companions, start); },
        .closeAdmission =
            [companions, closeAdmission = host.route.closeAdmission] {
                // The companions close before the listener's admission, the same order in which
                // stopTemporaryHost works.
                companions.close();
                closeAdmission();
            },
        .stop = [companions, stop = host.route.stop] { return stopTemporaryHost(companions, stop); },
    };
    // Uses the same listener, scope and standby as the route returned with it, and fresh demand
    // identifiers for each route made.
    auto adapter = makeListenerMappingAdapter(
        {host.listener, ListenerDemandIdentifiers::fresh(), environment.catalog, connectivity, relay});
    return {std::move(prepared), std::move(adapter)};
}

}  // namespace vantely
