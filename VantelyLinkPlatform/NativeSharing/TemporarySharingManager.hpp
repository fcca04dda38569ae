#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryShareAuthority.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporarySharingTransport.hpp"
#include "VantelyAccessClient/PeerTLS/TemporarySharingNetworking.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessClient/Transport/NativeScreenSharingConnector.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyLinkCore/LinkCleanupState.hpp"
#include "VantelyLinkCore/PreparedTemporaryShare.hpp"
#include "VantelyLinkCore/TemporaryShareRequest.hpp"
#include "VantelyLinkPlatform/NativeSharing/TemporaryRequestFence.hpp"
#include "VantelyLinkPlatform/NativeSharing/TemporaryRuntimeEvents.hpp"

namespace vantely {

/// What a temporary share needs from the rest of the application: the
/// device's signer, the sharing service, the host routes, the Screen Sharing
/// server and the clock.
struct TemporarySharingServices {
    PairingSigner signer;
    TemporarySharingTransport transport;
    TemporarySharingNetworking networking;
    NativeScreenSharingConnector native;
    HostAccessClock clock;
    /// Asked once per share, from any thread: offer the enhanced guest profile.
    std::function<bool()> enhancedGuestQualified;
};

/// Carries out temporary guest shares for the sharing runtime. A start makes
/// sure the Screen Sharing server asks the local user's consent, signs an
/// invitation, prepares the host route with a guest gateway behind it,
/// publishes the invitation and starts the route, and hands back the
/// invitation's link; a stop closes the share, tears its route down and
/// withdraws the invitation, saying how completely.
///
/// Each request id passes the fence: a start admits it first and checks it
/// at every step, and everything it opened hangs on it, so closing the id
/// (a stop, the publish deadline, the start's cancellation, the runtime's
/// end) closes what was opened and fails the start at its next step. A
/// failed start has always closed its admission, stopped and withdrawn what
/// it had prepared, and emitted one cleanupUpdated event.
///
/// An actor; the fence and the events are shared with the runtime.
class TemporarySharingManager {
public:
    /// What is left of a share whose host route was prepared.
    struct Entry {
        std::shared_ptr<TemporaryShareAuthority> authority;
        PreparedTemporaryHostRoute route;
    };

    /// The time a publication (the service's answer and the route's start) may take.
    static constexpr std::int64_t publishLimitSeconds = 10;
    /// The longest invitation lifetime a start hands out.
    static constexpr std::int64_t invitationLimitSeconds = 600;

    TemporarySharingManager(const runtime::asio::any_io_executor& executor, TemporarySharingServices services,
                            std::shared_ptr<TemporaryRequestFence> fence,
                            std::shared_ptr<TemporaryRuntimeEvents> events);
    TemporarySharingManager(const TemporarySharingManager&) = delete;
    TemporarySharingManager& operator=(const TemporarySharingManager&) = delete;

    /// Prepares and publishes a share for the request. GatewayFailure closed
    /// (id seen before, fence terminal, admission closed meanwhile) or
    /// capacity (another request open), TaskCancelled,
    /// LinkProblem nativeGuestConsentUnavailable (the server's readiness),
    /// identityUnavailable (the signer is not the request's identity) and
    /// invalidRuntimeResponse (no lifetime left in (0, 600 s]), handshakeTimedOut
    /// (publishing took 10 s), PairingError unavailable (the service did not
    /// answer ok) and expired (the share closed meanwhile), and the errors of
    /// the signer, the networking, the route and the transport, unchanged.
    runtime::asio::awaitable<PreparedTemporaryShare> start(TemporaryShareRequest request);
    /// Closes the request and ends its share: complete once the route is down
    /// and the withdrawal was accepted, pending while its start still runs
    /// or the route still closes, uncertain otherwise (a later stop retries).
    /// Never fails; runs to its end when the caller is cancelled.
    runtime::asio::awaitable<LinkCleanupState> stop(UUID id);

private:
    runtime::asio::awaitable<PreparedTemporaryShare> startOnActor(TemporaryShareRequest request);
    /// Everything after the admission; its failure is cleaned up by the caller.
    runtime::asio::awaitable<PreparedTemporaryShare> prepareShare(const TemporaryShareRequest& request);
    runtime::asio::awaitable<void> requireGuestConsent(const UUID& id);
    PreparedTemporaryHostRoute prepareRoute(const TemporaryShareRequest& request,
                                            const std::shared_ptr<TemporaryShareAuthority>& authority);
    runtime::asio::awaitable<void> publish(const PreparedTemporaryHostRoute& route,
                                           const SignedPairing<TemporaryInvitation>& invitation, const UUID& id);
    runtime::asio::awaitable<void> publishAndStart(PreparedTemporaryHostRoute route,
                                                   SignedPairing<TemporaryInvitation> invitation, UUID id);
    runtime::asio::awaitable<void> closeAtDeadline(runtime::ContinuousInstant deadline, UUID id);
    runtime::asio::awaitable<LinkCleanupState> stopOnActor(UUID id);
    runtime::asio::awaitable<LinkCleanupState> withdraw(const SignedPairing<TemporaryInvitation>& invitation);
    /// Fails unless the id is still open and the calling task not cancelled.
    runtime::asio::awaitable<void> ensureOpen(const UUID& id) const;

    runtime::Actor actor_;
    const TemporarySharingServices services_;
    const std::shared_ptr<TemporaryRequestFence> fence_;
    const std::shared_ptr<TemporaryRuntimeEvents> events_;
    std::map<UUID, Entry> entries_;
    std::set<UUID> starting_;
};

}  // namespace vantely
