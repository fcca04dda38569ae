#pragma once

#include <functional>

#include "VantelyAccessClient/PeerTLS/PreparedTemporaryGuestRoute.hpp"
#include "VantelyAccessClient/PeerTLS/PreparedTemporaryHostRoute.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryGuestRouteRequest.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryHostRouteRequest.hpp"

namespace vantely {

/// How both ends of a temporary share prepare their road; each preparation
/// throws on a request it refuses and opens nothing.
struct TemporarySharingNetworking {
    bool isQualified = false;
    std::function<PreparedTemporaryHostRoute(const TemporaryHostRouteRequest&)> prepareHost;
    std::function<PreparedTemporaryGuestRoute(const TemporaryGuestRouteRequest&)> prepareGuest;

    /// Not qualified; both preparations fail with PairingError::unavailable.
    static TemporarySharingNetworking unavailable();
};

}  // namespace vantely
