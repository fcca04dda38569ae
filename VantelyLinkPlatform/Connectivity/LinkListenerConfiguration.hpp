#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "VantelyAccessClient/Gateway/AfterLoginNetworking.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychain.hpp"
#include "VantelyAccessClient/PeerTLS/TemporarySharingNetworking.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyLinkPlatform/Connectivity/AfterLoginListenerFactory.hpp"
#include "VantelyLinkPlatform/Connectivity/DeviceIdentityStore.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerMappingAdapter.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerPortPolicy.hpp"

// The host side of the system's networking, assembled for its two users out
// of the parts other layers provide: the worker's persistent listener (paired
// local-network host, relay standby, connection accounting in
// ListenerRouteCatalog::afterLogin(), router mappings through the worker's
// mapping client) and the application's temporary sharing (the same for a
// guest listener, accounted in ListenerRouteCatalog::shared(), mapped through
// the application's client; and the guest's internet route). Building never
// fails: what cannot be built makes every preparation fail with its error.
// Every closure may be called from any thread.

namespace vantely {

struct LinkListenerConfiguration {
    /// Keychain services of this device's identity, of the application's
    /// pairing store (the worker's enrollment) and of the worker's own policy store.
    static constexpr std::string_view identityService = DeviceIdentityStore::identityService;
    static constexpr std::string_view pairingService = PairingKeychain::pairingService;
    static constexpr std::string_view workerPolicyService = PairingKeychain::workerPolicyService;

    LinkListenerConfiguration() = delete;

    /// The worker's networking; qualified when this build offers beta access.
    static AfterLoginNetworking afterLoginNetworking();
    /// The application's temporary sharing networking.
    static TemporarySharingNetworking temporarySharingNetworking();

    /// What the worker's listeners are built over, from `items`: this
    /// device's identity, the enrolled group as the worker's policy store
    /// keeps it, and a signer under the host's name that never creates an identity.
    static AfterLoginListenerSources afterLoginSources(const std::shared_ptr<keychain::KeychainItemStore>& items);
    /// One persistent listener over the live catalog, transport and settings.
    static std::pair<PreparedAfterLoginListener, ListenerMappingAdapter> makeAfterLoginListener(
        ListenerPortPolicy policy, const AfterLoginListenerSources& sources);
    /// One temporary host route over the live catalog, transport and settings.
    static std::pair<PreparedTemporaryHostRoute, ListenerMappingAdapter> makeTemporaryHostRoute(
        const TemporaryHostRouteRequest& request, ListenerPortPolicy policy,
        const std::shared_ptr<DeviceIdentityStore>& identities);
    /// The guest's internet route (relay, direct routes and the local
    /// network) over the service transport; the transport's error passes on.
    static PreparedTemporaryGuestRoute prepareGuest(const TemporaryGuestRouteRequest& request);
    /// The rendezvous transport of the service the environment names, or of
    /// the built-in one (ListenerServiceTransport.hpp).
    static RendezvousTransport serviceTransport();
};

}  // namespace vantely
