#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/URL.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestRoute.hpp"
#include "VantelyAccessClient/Pairing/PairingPreview.hpp"
#include "VantelyAccessClient/PeerTLS/TemporarySharingNetworking.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"
#include "VantelyAccessProtocol/TemporarySharingLink.hpp"

// The guest side of a temporary share. A share link is staged and shown,
// then turned into a pending route with a throw-away guest identity, and
// the route is connected: the networking opens a channel to the link's
// host, the host must be the link's host device on a 32-byte channel
// binding, and the guest answers the host's offer with a proof of the
// link's secret signed by its identity. The caller gets the stream to the
// host. The whole handshake has 30 seconds of `clock`.
//
// One staged link, at most one pending route and at most one live guest
// stream at a time. closeConnection, either cancel and every stage close the
// live stream, even in the middle of a handshake, and a connect they
// overtake never returns its stream (GatewayError::closed, or the error its
// closed stream caused).
//
// The wall clock must read a time that can stamp signed messages (finite,
// from 1970 on, below 2^63 seconds); otherwise the operation that reads it
// fails with PairingError::unavailable.

namespace vantely {

class TemporaryGuestClientFence;

class TemporaryGuestCoordinator {
public:
    /// The longest guest device name, in extended grapheme clusters.
    static constexpr std::size_t maximumNameLength = 64;
    static constexpr std::chrono::seconds handshakeLimit{30};

    /// Its operations run on a strand of `executor`. `name` (the guest
    /// device's, cut to its first 64 characters) must be well-formed UTF-8,
    /// else std::invalid_argument.
    TemporaryGuestCoordinator(const std::string& name, PairingDevice::Kind kind, TemporarySharingNetworking networking,
                              HostAccessClock clock, const runtime::asio::any_io_executor& executor);
    ~TemporaryGuestCoordinator();
    TemporaryGuestCoordinator(const TemporaryGuestCoordinator&) = delete;
    TemporaryGuestCoordinator& operator=(const TemporaryGuestCoordinator&) = delete;

    /// Forgets any link and route and closes any live stream, then stages the
    /// share link at `shareURL` and shows it: PairingError::expired for an
    /// expired link, PairingError::invalidLink for any other defect.
    runtime::asio::awaitable<PairingPreview> stage(URL shareURL);
    /// Turns the staged link of `invitationID` into the pending route, with a
    /// new guest identity. PairingError::unavailable when the networking is
    /// not qualified; PairingError::alreadyClaimed with nothing staged or a
    /// route pending; PairingError::invalidLink for another invitation;
    /// PairingError::expired once the link has expired. A failure changes
    /// nothing.
    runtime::asio::awaitable<TemporaryGuestRoute> prepare(UUID invitationID);
    /// Connects the pending route that `prepare` returned and returns the
    /// stream to the host once the proof is sent. PairingError::alreadyClaimed
    /// without that pending route, PairingError::unauthorized for another
    /// invitation or host (both leave the route pending); from there on the
    /// route is used up: PairingError::unauthorized when the host reached is
    /// not the link's, GatewayError::handshakeTimedOut after 30 seconds,
    /// GatewayError::closed when overtaken; the networking's, the frames' and
    /// the offer check's failures pass on. Every failure closes the stream.
    runtime::asio::awaitable<GatewayByteStream> connect(UUID routeID, UUID invitationID, UUID hostID);
    /// Closes the live stream (or the one a connect is proving).
    runtime::asio::awaitable<void> closeConnection();
    /// cancel() when `routeID` is the last route prepared; nothing otherwise.
    runtime::asio::awaitable<void> cancel(UUID routeID);
    /// Closes the live stream and forgets the staged link and pending route.
    runtime::asio::awaitable<void> cancel();

private:
    struct Pending;

    void cancelNow();

    runtime::Actor actor_;
    TemporarySharingNetworking networking_;
    HostAccessClock clock_;
    std::string name_;
    PairingDevice::Kind kind_;
    std::optional<TemporarySharingLink> staged_;
    std::unique_ptr<Pending> pending_;
    std::optional<UUID> routeID_;
    std::shared_ptr<TemporaryGuestClientFence> fence_;
};

}  // namespace vantely
