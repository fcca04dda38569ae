#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessClient/PeerTLS/PairedLANNetworking.hpp"
#include "VantelyAccessClient/PeerTLS/PreparedTemporaryGuestRoute.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryGuestRouteRequest.hpp"
#include "VantelyAccessClient/PeerTLS/TemporarySharingNetworking.hpp"
#include "VantelyAccessClient/Routes/DirectAttemptBudget.hpp"
#include "VantelyAccessClient/Routes/DirectNetworkPolicy.hpp"
#include "VantelyAccessClient/Routes/RelayControllerRoute.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessClient/Routes/RouteAttemptSpan.hpp"
#include "VantelyAccessClient/Records/InternetRouteSelection.hpp"

// Reaching a host over the internet: one plan per connection races the
// adaptive tunnel over the relay (always), direct TCP to the host's
// published candidates and the local network (each only while the user
// allows direct TCP; the local network also only when the caller does, for
// at most 1 second). TLS, the peer hello and admission are the same on every
// road. Preparing opens nothing; `start` runs the race; closing the stream
// ends everything.

namespace vantely {

/// What the plans share with the rest of the process; tests replace parts.
struct InternetRouteEnvironment {
    /// The relay road is always in a plan, so its factory has no default: a
    /// caller that forgot it would get plans without it.
    explicit InternetRouteEnvironment(RelayControllerRoute::Factory relayRoutes) : relayRoutes(std::move(relayRoutes)) {}

    /// Makes each plan's relay route.
    RelayControllerRoute::Factory relayRoutes;
    DirectNetworkPolicy policy = DirectNetworkPolicy::system();
    /// The process-wide budget when empty.
    std::shared_ptr<DirectAttemptBudget> budget;
    /// Wall-clock whole seconds since 1970.
    std::function<std::int64_t()> now;
    /// The continuous clock of the race and the stage.
    runtime::Clock clock = runtime::Clock::continuous();
    /// How long the local road has to find, reach and prove the host.
    runtime::ContinuousClock::duration localNetworkLimit = std::chrono::seconds(1);
    /// Where spans go; the process-wide recorder when empty. Discovery
    /// reports always go to the process-wide recorder.
    RouteAttemptSpan::Recorder record;
};

struct InternetPeerNetworking {
    using OnPath = std::function<void(const InternetRouteSelection&)>;

    /// The paired plan as a networking whose `prepare` never touches the
    /// network; `onPath` hears every road that carries the connection.
    static PairedLANNetworking paired(RendezvousTransport transport, bool isQualified, bool includesLocalNetwork,
                                      OnPath onPath, PairedLANPeerRequest::IdentityProvider tcpIdentity,
                                      InternetRouteEnvironment environment);

    /// The guest plan, once. An invitation that fails its checks or its
    /// signature gives a route whose start, receive and send fail with that
    /// error without contacting anything.
    static PreparedTemporaryGuestRoute guestRoutes(const TemporaryGuestRouteRequest& request,
                                                   RendezvousTransport transport, bool includesLocalNetwork,
                                                   OnPath onPath, InternetRouteEnvironment environment);

    /// Guest side only: prepareHost fails with PeerTLSError::unavailable,
    /// prepareGuest runs guestRoutes with the local network and no path report.
    static TemporarySharingNetworking temporarySharing(RendezvousTransport transport, bool isQualified,
                                                       InternetRouteEnvironment environment);
};

}  // namespace vantely
