/*
 * Prepares both ends of a temporary share over the local network. The host side wraps a listener
 * whose handshake admits any guest key and whose accept step then checks the guest's hello; the
 * guest side wraps a client that pins the host's key and introduces itself once connected. Both
 * ends export keying material from the TLS session over the same label and ids, so each holds the
 * same binding for the session. Preparing opens no connection: that waits for the route's start.
 */
#include "VantelyAccessClient/PeerTLS/TemporaryLANNetworking.hpp"

#include "Platform/Coding/Codec.hpp"

#include "VantelyAccessClient/PeerTLS/PeerLANService.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSClient.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSHello.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/PeerTLS/SigningIdentityCheck.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;

[[noreturn]] void failAuthentication() { throw PeerTLSFailure(PeerTLSError::authenticationFailed); }

// Host side.

awaitable<std::shared_ptr<net::TLSParameters>> hostParameters(TemporaryHostRouteRequest request,
                                                              TemporaryLANNetworking::IdentityProvider identity) {
    // Runs when the listener asks for parameters, not in prepareHost, so a bad invitation fails
    // the host's start. The guest side checks it while preparing.
    TemporaryLANNetworking::verifyInvitation(request.invitation);
    auto asking = identity();
    PeerTLSIdentity tlsIdentity = co_await std::move(asking);
    auto checking = requireSigningIdentity(request.signer, request.invitation.payload.host, tlsIdentity);
    co_await std::move(checking);
    // Any guest key passes the handshake: the guest's hello names its key,
    // which the accept step holds to the handshake's.
    co_return PeerTLSOptions::parameters(tlsIdentity, request.applicationProtocol, [](const Bytes&) { return true; });
}

// Serves one connection after its handshake. The request is taken by value so that it lives in the
// coroutine frame, which keeps the invitation reference valid across every suspension.
awaitable<void> acceptGuest(TemporaryHostRouteRequest request, TemporaryLANNetworking::ConnectionObserver observer,
                            std::shared_ptr<PeerTLSConnection> connection) {
    const TemporaryInvitation& invitation = request.invitation.payload;
    GatewayByteStream stream = connection->gatewayStream();
    auto reading = PeerTLSHello::receive(stream);
    PeerTLSHello hello = co_await std::move(reading);
    // The hello must name this invitation and its host, and its device key must be the one the
    // handshake proved. A peer that connects with key A but sends a device holding key B is
    // refused here.
    bool introduced = hello.purpose == PeerTLSHello::Purpose::temporaryGuest && hello.routeID == invitation.id &&
                      hello.hostID == invitation.host.id && hello.device.publicKey == connection->peerPublicKey();
    if (!introduced) failAuthentication();

    // Built from the id in the hello, before the device is moved into the identity below. The
    // guest derives its context from the same three ids, so both exports match.
    Bytes context = TemporaryTLSChannelBinding::context(invitation.id, invitation.host.id, hello.device.id);
    Bytes binding = connection->exportKeyingMaterial(request.exporterLabel, context);
    TemporaryGatewayPeerIdentity identity{invitation.id, invitation.host.id, std::move(hello.device),
                                          std::move(binding)};
    // Told only of guests that passed the checks, and before their session begins, since accept
    // may run for as long as the session does.
    if (observer) observer(connection);
    auto accepting = request.accept(std::move(stream), std::move(identity));
    co_await std::move(accepting);
}

// Guest side.

awaitable<TemporaryGatewayPeerIdentity> introduceGuest(std::shared_ptr<PeerTLSConnection> connection,
                                                       TemporaryGuestRouteRequest request) {
    const TemporaryInvitation& invitation = request.invitation.payload;
    // Repeats the pin of guestParameters because prepareGuest also takes a caller's own parameters
    // provider, whose key check may differ.
    if (connection->peerPublicKey() != invitation.host.publicKey) failAuthentication();
    PeerTLSHello hello(PeerTLSHello::Purpose::temporaryGuest, invitation.id, invitation.host.id, request.guest);
    auto sending = hello.send(connection->gatewayStream());
    co_await std::move(sending);
    Bytes binding = connection->exportKeyingMaterial(request.exporterLabel, request.exporterContext);
    // Returned without waiting for an answer from the host, so a host that rejects the hello shows
    // up only later, on the stream.
    co_return TemporaryGatewayPeerIdentity{invitation.id, invitation.host.id, invitation.host, std::move(binding)};
}

}  // namespace

TemporaryLANNetworking::HostPreparation TemporaryLANNetworking::prepareHost(
    TemporaryHostRouteRequest request, PeerTLSListener::PortRange ports, IdentityProvider identity, bool loopbackOnly,
    std::function<bool()> allowsDirectTCP, ConnectionObserver observer) {
    // Stays empty for a loopback listener, which other machines cannot reach, so nothing is
    // advertised for it.
    std::optional<net::ServiceEndpoint> service;
    // No domain: the daemon registers the instance in its default one.
    if (!loopbackOnly)
        service = net::ServiceEndpoint{request.invitation.payload.id.lowercaseText(),
                                       std::string(PeerLANService::guestServiceType), ""};

    PeerTLSListener::Configuration configuration;
    configuration.ports = ports;
    configuration.applicationProtocol = request.applicationProtocol;
    configuration.service = std::move(service);
    configuration.loopbackOnly = loopbackOnly;
    configuration.allowsDirectTCP = std::move(allowsDirectTCP);
    // Called for each bind attempt, so every attempt verifies the invitation and asks the signer
    // again. The request is copied because the closure outlives this call.
    configuration.parameters = [request, identity = std::move(identity)] { return hostParameters(request, identity); };
    configuration.accept = [request, observer = std::move(observer)](std::shared_ptr<PeerTLSConnection> connection) {
        return acceptGuest(request, observer, std::move(connection));
    };
    configuration.onClose = [] {};
    auto listener = PeerTLSListener::create(std::move(configuration));

    // Each closure shares ownership of the listener, whose destructor closes it. Closing is
    // idempotent, so stop may follow closeAdmission.
    PreparedTemporaryHostRoute route{
        TemporarySharingRoute::localNetwork,
        [listener] { return listener->start(); },
        [listener] { listener->close(); },
        [listener]() -> awaitable<TemporarySharingCleanup> {
            listener->close();
            co_return TemporarySharingCleanup::complete;
        },
    };
    return HostPreparation{std::move(route), std::move(listener)};
}

PreparedTemporaryGuestRoute TemporaryLANNetworking::prepareGuest(const TemporaryGuestRouteRequest& request,
                                                                 std::optional<net::TransportEndpoint> endpoint) {
    // A given endpoint is dialed as it is; without one, the target is the service endpoint derived
    // from the invitation's id.
    net::TransportEndpoint target =
        endpoint ? std::move(*endpoint) : net::TransportEndpoint(PeerLANService::endpoint(request.invitation.payload.id, true));
    return prepareGuest(request, GuestDial{[target]() -> awaitable<net::TransportEndpoint> { co_return target; },
                                           [] {}, [](const net::TransportPath&) { return true; }});
}

awaitable<std::shared_ptr<net::TLSParameters>> TemporaryLANNetworking::guestParameters(
    TemporaryGuestRouteRequest request) {
    // Checked first, so a guest without an identity fails before its signer is asked.
    if (!request.tlsIdentity) throw PeerTLSFailure(PeerTLSError::identityUnavailable);
    auto checking = requireSigningIdentity(request.signer, request.guest, *request.tlsIdentity);
    co_await std::move(checking);
    // The host key is copied into the predicate, which the handshake calls after this coroutine
    // has finished.
    co_return PeerTLSOptions::parameters(
        *request.tlsIdentity, request.applicationProtocol,
        [hostKey = request.invitation.payload.host.publicKey](const Bytes& key) { return key == hostKey; });
}

PreparedTemporaryGuestRoute TemporaryLANNetworking::prepareGuest(const TemporaryGuestRouteRequest& request,
                                                                 GuestDial dial) {
    return prepareGuest(request, std::move(dial), [request] { return guestParameters(request); });
}

PreparedTemporaryGuestRoute TemporaryLANNetworking::prepareGuest(const TemporaryGuestRouteRequest& request,
                                                                 GuestDial dial,
                                                                 PeerTLSClient::ParametersProvider parameters) {
    // Throws before a client exists, so a refused invitation never yields a route to start.
    verifyInvitation(request.invitation);
    auto client = PeerTLSClient::create(std::move(dial.endpoint), request.applicationProtocol, std::move(dial.onClose),
                                        std::move(dial.acceptsPath), std::move(parameters));
    // Holds its own copies of the client and the request, so it can run after the caller's request
    // is gone.
    auto start = [client, request] {
        return connectThen<TemporaryGatewayPeerIdentity>(
            client, [request](auto connection) { return introduceGuest(std::move(connection), request); });
    };
    return PreparedTemporaryGuestRoute{client->stream(), std::move(start)};
}

void TemporaryLANNetworking::verifyInvitation(const SignedPairing<TemporaryInvitation>& invitation) {
    invitation.payload.validate();
    // Key and id come from the payload itself, so this ties the invitation to the host it names.
    invitation.verify(invitation.payload.host.publicKey, invitation.payload.host.id);
}

TemporarySharingNetworking TemporaryLANNetworking::guestOnlyNetworking() {
    return TemporarySharingNetworking{
        false,
        [](const TemporaryHostRouteRequest&) -> PreparedTemporaryHostRoute {
            // Thrown while the route is being prepared, so no host route object is ever returned.
            throw PeerTLSFailure(PeerTLSError::unavailable);
        },
        [](const TemporaryGuestRouteRequest& request) { return prepareGuest(request); },
    };
}

}  // namespace vantely
