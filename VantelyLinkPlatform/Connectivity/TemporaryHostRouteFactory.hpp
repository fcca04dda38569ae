#pragma once

#include <memory>
#include <utility>

#include "VantelyAccessClient/PeerTLS/PreparedTemporaryHostRoute.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryHostRouteRequest.hpp"
#include "VantelyLinkPlatform/Connectivity/DeviceIdentityStore.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerFactoryEnvironment.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerMappingAdapter.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerPortPolicy.hpp"

namespace vantely {

/// One temporary host route of the application, not started: the guest
/// listener on the local network (ports of `policy`'s role, this device's
/// TLS identity from `identities`), its relay standby under the invitation's
/// temporary route, and its accounting in the environment's catalog; with the
/// adapter through which routing maps its port. The route reports `relay`.
/// Stopping it reports `pending`: the service's side of the share is not
/// confirmed gone. The listener's, the transport's and the attachment's
/// errors pass on; whatever was made by then is released unstarted.
/// How a temporary host's relay standby checks a relay offer: it takes
/// every one.
RelayHostScope::Verify temporaryHostRelayCheck();

std::pair<PreparedTemporaryHostRoute, ListenerMappingAdapter> makeTemporaryHostRoute(
    const TemporaryHostRouteRequest& request, ListenerPortPolicy policy,
    const std::shared_ptr<DeviceIdentityStore>& identities, const ListenerFactoryEnvironment& environment);

}  // namespace vantely
