#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Net/TransportEndpoint.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSClient.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/PeerTLS/TemporarySharingNetworking.hpp"

// Both ends of a temporary guest's local-network road. The host listens,
// advertises the invitation (unless held to loopback) and admits whoever
// completes the handshake and then sends a guest hello for this invitation
// and host whose device key is the key it presented in the handshake. The
// guest dials the host's instance (or an endpoint it was given), pins the
// invitation's host key and sends its hello. Both ends return the same
// identity, bound to the channel by exported keying material whose context
// names the invitation, the host and the guest.

namespace vantely {

struct TemporaryLANNetworking {
    using IdentityProvider = std::function<runtime::asio::awaitable<PeerTLSIdentity>()>;
    using ConnectionObserver = std::function<void(const std::shared_ptr<PeerTLSConnection>&)>;

    /// Where and over which paths a guest's client dials.
    struct GuestDial {
        std::function<runtime::asio::awaitable<net::TransportEndpoint>()> endpoint;
        std::function<void()> onClose;
        PeerTLSConnection::PathFilter acceptsPath;
    };

    struct HostPreparation {
        PreparedTemporaryHostRoute route;
        /// Not started: a stream-carrier handler may still be installed.
        std::shared_ptr<PeerTLSListener> listener;
    };

    /// The host's listener and route; opens nothing. Every bind attempt
    /// checks the invitation and that the signer and `identity` are its host
    /// (PeerTLSError::authenticationFailed otherwise), so a bad request fails
    /// the route's start. `observer` sees each connection that proved itself.
    static HostPreparation prepareHost(TemporaryHostRouteRequest request, PeerTLSListener::PortRange ports,
                                       IdentityProvider identity, bool loopbackOnly,
                                       std::function<bool()> allowsDirectTCP, ConnectionObserver observer);

    /// The guest's dial to `endpoint`, or to the host's guest instance when
    /// none is given; opens nothing. Throws at once when the invitation fails
    /// its checks or its signature.
    static PreparedTemporaryGuestRoute prepareGuest(const TemporaryGuestRouteRequest& request,
                                                    std::optional<net::TransportEndpoint> endpoint = std::nullopt);
    /// The same guest steps over a client that dials as `dial` says.
    static PreparedTemporaryGuestRoute prepareGuest(const TemporaryGuestRouteRequest& request, GuestDial dial);
    /// The same again, with TLS parameters from `parameters` (guestParameters
    /// of the request, possibly shared by several dials).
    static PreparedTemporaryGuestRoute prepareGuest(const TemporaryGuestRouteRequest& request, GuestDial dial,
                                                    PeerTLSClient::ParametersProvider parameters);
    /// The guest's TLS parameters: its identity, only the invitation's host
    /// key accepted. PeerTLSError::identityUnavailable without an identity;
    /// PeerTLSError::authenticationFailed unless the signer is the guest and
    /// the identity carries its key.
    static runtime::asio::awaitable<std::shared_ptr<net::TLSParameters>> guestParameters(
        TemporaryGuestRouteRequest request);

    /// The invitation's own checks and its signature by the host it names;
    /// throws their errors.
    static void verifyInvitation(const SignedPairing<TemporaryInvitation>& invitation);

    /// For a device that only dials: not qualified, prepareHost fails with
    /// PeerTLSError::unavailable.
    static TemporarySharingNetworking guestOnlyNetworking();
};

}  // namespace vantely
