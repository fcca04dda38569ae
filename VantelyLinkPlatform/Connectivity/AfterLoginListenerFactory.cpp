/*
 * Assembles one host listener with its relay standby and its mapping adapter, and starts none of
 * them. One connectivity scope and one relay standby are shared by the prepared listener's
 * closures and the adapter, so both sides act on the same objects. The caller drives the result
 * through those closures: start, close and stop involve the companions as well as the host, while
 * next and refreshPolicy are the host's own.
 */
#include "VantelyLinkPlatform/Connectivity/AfterLoginListenerFactory.hpp"

#include "VantelyAccessClient/LocalNetwork/PairedLANHost.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerAdapterWiring.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerCompanions.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRelayStandby.hpp"

namespace vantely {

std::pair<PreparedAfterLoginListener, ListenerMappingAdapter> makeAfterLoginListener(
    ListenerPortPolicy policy, const AfterLoginListenerSources& sources,
    const ListenerFactoryEnvironment& environment) {
    auto connectivity = std::make_shared<ListenerConnectivityScope>(environment.catalog->connectivity());
    PairedLANHost host(PairedLANHost::Configuration{
        .ports = ListenerFactoryEnvironment::portRange(policy),
        .loopbackOnly = environment.loopbackOnly,
        .tlsIdentity = [identities = sources.identities] { return identities->tlsIdentity(); },
        .loadGroup = sources.loadGroup,
        .allowsDirectTCP = environment.directTCPPermission(),
        .onConnection =
            [connectivity](const std::shared_ptr<PeerTLSConnection>& connection) { connectivity->track(*connection); },
    });
    // The relay gets this close as it stands, so closing from that side reaches the host without
    // passing through the companions, which are built later from the relay itself.
    PreparedAfterLoginListener listening = host.preparedListener();
    // Both relay closures copy this value, so route and verification work from the same group
    // source and identity.
    PairedHostMembership membership{sources.loadGroup, sources.signer.identity};
    auto relay =
        makeListenerRelayStandby(ListenerRelayInputs{
                                     .signer = sources.signer,
                                     .transport = environment.transport(),
                                     .route = [membership] { return PairedHostMembership::route(membership); },
                                     .verify =
                                         [membership](RelayAllocation allocation) {
                                             return PairedHostMembership::verify(membership, std::move(allocation));
                                         },
                                     .listener = host.listener(),
                                     .closeListener = listening.close,
                                     .connectivity = connectivity,
                                     .testPolicy = environment.testPolicy,
                                 },
                                 environment.relay);

    ListenerCompanions companions{connectivity, relay};
    PreparedAfterLoginListener prepared{
        .start = [companions, start = listening.start] { return ListenerCompanions::start(companions, start); },
        .next = listening.next,
        .close =
            [companions, close = listening.close] {
                // The companions close before the host does; stop keeps the same order and returns
                // the host's own result.
                companions.close();
                close();
            },
        .stop =
            [companions, stop = listening.stop] {
                companions.close();
                return stop();
            },
        .refreshPolicy = listening.refreshPolicy,
    };
    auto adapter = makeListenerMappingAdapter(
        {host.listener(), ListenerDemandIdentifiers::fresh(), environment.catalog, connectivity, relay});
    return {std::move(prepared), std::move(adapter)};
}

}  // namespace vantely
