#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "VantelyAccessClient/Gateway/AfterLoginNetworking.hpp"
#include "VantelyAccessClient/Gateway/PreparedAfterLoginListener.hpp"
#include "VantelyAccessClient/PeerTLS/PreparedTemporaryHostRoute.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryHostRouteRequest.hpp"
#include "VantelyAccessClient/PeerTLS/TemporarySharingNetworking.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerMappingAdapter.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerPortPolicy.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteMapping.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingServiceClient.hpp"

namespace vantely {

/// Makes, without starting, one after-login listener on a port of the policy.
using RoutedAfterLoginMaker =
    std::function<std::pair<PreparedAfterLoginListener, ListenerMappingAdapter>(ListenerPortPolicy)>;
/// Makes, without starting, one temporary host route on a port of the policy.
using RoutedTemporaryHostMaker = std::function<std::pair<PreparedTemporaryHostRoute, ListenerMappingAdapter>(
    const TemporaryHostRouteRequest&, ListenerPortPolicy)>;

/// After-login networking whose listeners map their ports through `client`,
/// which must be the `worker`-role client (otherwise every preparation throws
/// ListenerMappingFailure(invalidBinding) and makes nothing).
AfterLoginNetworking routed(bool isQualified, std::shared_ptr<MappingServiceClient> client, RoutedAfterLoginMaker make,
                            ListenerRouteMapping::Context context = ListenerRouteMapping::Context::live());

/// Temporary sharing networking whose host routes map their ports through
/// `client`, which must be the `app`-role client; guests are prepared by
/// `prepareGuest` unchanged.
TemporarySharingNetworking routed(
    bool isQualified, std::shared_ptr<MappingServiceClient> client, RoutedTemporaryHostMaker makeHost,
    std::function<PreparedTemporaryGuestRoute(const TemporaryGuestRouteRequest&)> prepareGuest,
    ListenerRouteMapping::Context context = ListenerRouteMapping::Context::live());

}  // namespace vantely
