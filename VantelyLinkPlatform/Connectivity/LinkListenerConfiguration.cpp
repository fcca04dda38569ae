/*
 * Puts together the networking for the after-login listener and for temporary sharing, host and
 * guest. Each of the two entry points reads the beta setting, builds its stores and hands closures
 * to routed(), which are given a port policy when a listener or host route is to be made. If the
 * building throws, the entry point still returns a networking object, whose closures rethrow the
 * stored failure when called. The caller thus meets the error on preparing a route, not on asking
 * for the networking.
 */
#include "VantelyLinkPlatform/Connectivity/LinkListenerConfiguration.hpp"

#include <exception>

#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Gateway/WorkerPolicyPersistence.hpp"
#include "VantelyAccessClient/Relay/ServiceRelayControllerRoute.hpp"
#include "VantelyAccessClient/Routes/InternetPeerNetworking.hpp"
#include "VantelyLinkPlatform/Connectivity/HostDisplayName.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRelayStandby.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerServiceTransport.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingServiceClient.hpp"
#include "VantelyLinkPlatform/Connectivity/RoutedNetworking.hpp"
#include "VantelyLinkPlatform/Connectivity/TemporaryHostRouteFactory.hpp"
#include "VantelyLinkPlatform/NativeSharing/LinkBetaConfiguration.hpp"

namespace vantely {
namespace {

std::shared_ptr<keychain::KeychainItemStore> userKeychain() {
    return std::make_shared<keychain::FileKeychainItemStore>(
        keychain::FileKeychainItemStore::defaultRoot(files::UserEnvironment::ofProcess()));
}

}  // namespace

// All three stores sit on the same item store and are kept apart by their service names. The
// policy persistence is built last because it joins the enrolment and high-water persistence, and
// the group membership reads through it rather than from the enrolment directly. Taking the item
// store as a parameter lets the same wiring run over another one.
AfterLoginListenerSources LinkListenerConfiguration::afterLoginSources(
    const std::shared_ptr<keychain::KeychainItemStore>& items) {
    auto identities = DeviceIdentityStore::create(std::string(identityService), items);
    auto enrollment = PairingKeychain::create(std::string(pairingService), items);
    auto highWater = PairingKeychain::create(std::string(workerPolicyService), items);
    auto policy =
        WorkerPolicyPersistence::create(blockingWorkExecutor(), enrollment->persistence(), highWater->persistence());
    return {identities, PairedHostMembership::enrolledGroup(policy->persistence()),
            identities->signer(hostDisplayName(), false)};
}

AfterLoginNetworking LinkListenerConfiguration::afterLoginNetworking() {
    // Read outside the try block because the fallback in the catch block reports it too.
    const bool isQualified = LinkBetaConfiguration::isEnabled();
    try {
        auto sources = afterLoginSources(userKeychain());
        // The closure holds its own copy of the sources, since it can be called after this
        // function has returned.
        return routed(isQualified, MappingServiceClient::worker(),
                      [sources](ListenerPortPolicy policy) { return makeAfterLoginListener(policy, sources); });
    } catch (...) {
        // The return type is spelled out because the body only throws and would otherwise be
        // deduced as void. The stored exception can be rethrown on every call.
        return AfterLoginNetworking{isQualified, [failure = std::current_exception()]() -> PreparedAfterLoginListener {
                                        std::rethrow_exception(failure);
                                    }};
    }
}

TemporarySharingNetworking LinkListenerConfiguration::temporarySharingNetworking() {
    const bool isQualified = LinkBetaConfiguration::isEnabled();
    try {
        auto identities = DeviceIdentityStore::live(std::string(identityService));
        return routed(
            isQualified, MappingServiceClient::app(),
            [identities](const TemporaryHostRouteRequest& request, ListenerPortPolicy policy) {
                return makeTemporaryHostRoute(request, policy, identities);
            },
            &LinkListenerConfiguration::prepareGuest);
    } catch (...) {
        // Both closures share one failure, so a store that cannot be built stops guest preparation
        // as well as host preparation.
        auto failure = std::current_exception();
        return TemporarySharingNetworking{
            isQualified,
            [failure](const TemporaryHostRouteRequest&) -> PreparedTemporaryHostRoute {
                std::rethrow_exception(failure);
            },
            [failure](const TemporaryGuestRouteRequest&) -> PreparedTemporaryGuestRoute {
                std::rethrow_exception(failure);
            },
        };
    }
}

std::pair<PreparedAfterLoginListener, ListenerMappingAdapter> LinkListenerConfiguration::makeAfterLoginListener(
    ListenerPortPolicy policy, const AfterLoginListenerSources& sources) {
    // The namespace qualifier is needed: inside this member the bare name finds the member itself
    // and hides the free function with three parameters.
    return vantely::makeAfterLoginListener(policy, sources,
                                           ListenerFactoryEnvironment::live(ListenerRouteCatalog::afterLogin()));
}

std::pair<PreparedTemporaryHostRoute, ListenerMappingAdapter> LinkListenerConfiguration::makeTemporaryHostRoute(
    const TemporaryHostRouteRequest& request, ListenerPortPolicy policy,
    const std::shared_ptr<DeviceIdentityStore>& identities) {
    // Differs from the after-login listener in its route catalog, which is shared() here and
    // afterLogin() there.
    return vantely::makeTemporaryHostRoute(request, policy, identities,
                                           ListenerFactoryEnvironment::live(ListenerRouteCatalog::shared()));
}

PreparedTemporaryGuestRoute LinkListenerConfiguration::prepareGuest(const TemporaryGuestRouteRequest& request) {
    auto transport = serviceTransport();
    InternetRouteEnvironment environment(ServiceRelayControllerRoute::factory());
    // The clock has to be set before the environment is moved into the call below. The route
    // selection callback there is deliberately empty, so selections are not reported from here.
    environment.now = ListenerRelayInputs::wallClockSeconds;
    return InternetPeerNetworking::guestRoutes(
        request, std::move(transport), true, [](const InternetRouteSelection&) {}, std::move(environment));
}

RendezvousTransport LinkListenerConfiguration::serviceTransport() { return listenerServiceTransport(); }

}  // namespace vantely
