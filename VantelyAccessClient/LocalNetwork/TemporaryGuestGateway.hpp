#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestEvent.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryShareAuthority.hpp"
#include "VantelyAccessClient/Records/TemporaryGatewayPeerIdentity.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessClient/Transport/NativeScreenSharingConnector.hpp"

// The host's side of one temporary share, session by session. Every guest
// connection the share's route accepts comes here with its proven channel
// identity; the gateway is what stands between it and the Screen Sharing
// server, since the route lets any holder of the channel in: a connection
// is registered with the share (at most 8 at once), offered a challenge (at
// most 8 pending), and only after the share authority accepted its proof is
// the Screen Sharing connection even prepared. The one admitted guest then
// goes through the RFB negotiation and the local user's consent, the share's
// window moves to 7200 s, and the bytes are relayed until either side ends;
// then the whole share ends. A connection whose claim went through ends the
// share whatever stopped it, even a handshake that came in too late: the
// share is used by at most one guest session and never stays claimed unused.
//
// Its fields never change, so it needs no actor of its own: each connection
// is driven by the task that calls accept, and the authority is the actor
// they share. Keep the gateway alive while accept runs (it holds itself).

namespace vantely {

class TemporaryGuestConnection;

class TemporaryGuestGateway : public std::enable_shared_from_this<TemporaryGuestGateway> {
public:
    using EventHandler = std::function<void(const TemporaryGuestEvent&)>;

    /// From registration to the granted lease.
    static constexpr std::int64_t handshakeLimitSeconds = 10;
    /// From the server's banner to the guest's key-exchange response.
    static constexpr std::int64_t negotiationLimitSeconds = 10;
    /// The local user's time to decide.
    static constexpr std::chrono::seconds consentLimit{120};

    /// `enhancedGuestQualified` and `event` are called from the accepting
    /// tasks, `event` with the events of the admitted guest.
    TemporaryGuestGateway(std::shared_ptr<TemporaryShareAuthority> authority, NativeScreenSharingConnector native,
                          HostAccessClock clock, std::function<bool()> enhancedGuestQualified, EventHandler event);
    TemporaryGuestGateway(const TemporaryGuestGateway&) = delete;
    TemporaryGuestGateway& operator=(const TemporaryGuestGateway&) = delete;

    /// Closes the share's gate and with it every registered connection; any thread.
    void closeAdmission() { authority_->closeAdmission(); }
    /// Ends the share.
    runtime::asio::awaitable<void> stop() { return authority_->end(); }

    /// Runs one guest connection to its end; returns when the admitted
    /// guest's relay ended normally, throws otherwise, and has closed
    /// `stream` either way. GatewayError::closed when the share's gate does
    /// not admit, GatewayError::capacity with 8 connections open (neither
    /// leaves a diagnostic span), the authority's refusals, the frames' and
    /// streams' failures, GatewayError::handshakeTimedOut, the consent
    /// relay's errors, TaskCancelled.
    runtime::asio::awaitable<void> accept(GatewayByteStream stream, TemporaryGatewayPeerIdentity identity);

private:
    runtime::asio::awaitable<void> runSession(std::shared_ptr<TemporaryGuestConnection> connection,
                                              TemporaryGatewayPeerIdentity identity,
                                              std::shared_ptr<std::optional<TemporaryGuestLease>> leased,
                                              UUID span);
    runtime::asio::awaitable<TemporaryGuestLease> handshake(std::shared_ptr<TemporaryGuestConnection> connection,
                                                            TemporaryGatewayPeerIdentity identity);
    runtime::asio::awaitable<void> relay(std::shared_ptr<TemporaryGuestConnection> connection,
                                         GatewayByteStream native, TemporaryGuestLease lease, UUID span);
    runtime::asio::awaitable<void> finish(std::shared_ptr<TemporaryGuestConnection> connection, UUID id,
                                          bool failed, std::optional<TemporaryGuestLease> lease);

    const std::shared_ptr<TemporaryShareAuthority> authority_;
    const NativeScreenSharingConnector native_;
    const HostAccessClock clock_;
    const std::function<bool()> enhancedGuestQualified_;
    const EventHandler event_;
};

}  // namespace vantely
