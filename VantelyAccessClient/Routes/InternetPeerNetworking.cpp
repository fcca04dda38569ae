/*
 * Builds the connections a controller makes to a host over several roads, for a paired device or a
 * guest with an invitation. Either way a Roads value gets a relay request, a connect function for
 * any Dial the plan supplies and a local function that makes its own fixed Dial, and assemble
 * turns it into the stream and start handed back. Both road functions end in the same connection
 * helper, so roads differ only in endpoint, close hook and path filter. The TLS parameters
 * provider is created once per plan and captured by both. Errors in preparing a guest route become
 * a route that fails when used.
 */
#include "VantelyAccessClient/Routes/InternetPeerNetworking.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "VantelyAccessClient/PeerTLS/PairedLANDial.hpp"
#include "VantelyAccessClient/PeerTLS/PeerLANService.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryLANNetworking.hpp"
#include "VantelyAccessClient/Routes/InternetConnectPlan.hpp"
#include "VantelyAccessClient/Routes/SharedTLSParameters.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;
using internet_plan::acceptsEveryPath;
using internet_plan::assemble;
using internet_plan::Connection;
using internet_plan::Dial;
using internet_plan::fixedEndpoint;
using internet_plan::Roads;

// The identity is taken by value so that it lives in the coroutine frame and outlasts the provider
// call that made it. A missing identity throws when the result is awaited, not when the provider
// is called.
awaitable<PeerTLSIdentity> identityOrUnavailable(std::optional<PeerTLSIdentity> identity) {
    if (!identity) throw PeerTLSFailure(PeerTLSError::identityUnavailable);
    co_return std::move(*identity);
}

// The lambda keeps its own identity and passes a copy to each coroutine, so one provider can be
// called repeatedly, and an empty optional yields a provider that fails on every await.
PairedLANPeerRequest::IdentityProvider providerOf(std::optional<PeerTLSIdentity> identity) {
    return [identity = std::move(identity)] { return identityOrUnavailable(identity); };
}

/// Fails with `failure` when awaited.
template <class T>
awaitable<T> failWith(std::exception_ptr failure) {
    // This co_await makes the function a coroutine. Without it the rethrow would happen in the
    // plain call, before the caller has anything to await.
    co_await runtime::asio::this_coro::executor;
    std::rethrow_exception(failure);
}

// Adapts one Dial to the paired handshake: its endpoint, close hook and path filter move into the
// dependencies, while identity and TLS parameters come from the plan. The endpoint lambda ignores
// the request it is passed because the Dial has already settled where to connect.
Connection<GatewayPeerIdentity> pairedConnection(const PairedLANPeerRequest& request,
                                                 const PairedLANPeerRequest::IdentityProvider& identity,
                                                 const SharedTLSParameters::Provider& parameters, Dial dial) {
    PairedLANDial::Dependencies dependencies{
        [endpoint = std::move(dial.endpoint)](PairedLANPeerRequest) { return endpoint(); }, identity,
        std::move(dial.onClose), std::move(dial.acceptsPath)};
    auto prepared = PairedLANDial::prepare(request, dependencies, parameters);
    return {std::move(prepared.stream), std::move(prepared.start)};
}

// The guest counterpart of pairedConnection. It takes no identity provider, since the guest's TLS
// parameters are made from the request itself.
Connection<TemporaryGatewayPeerIdentity> guestConnection(const TemporaryGuestRouteRequest& request,
                                                         const SharedTLSParameters::Provider& parameters, Dial dial) {
    auto prepared = TemporaryLANNetworking::prepareGuest(
        request,
        TemporaryLANNetworking::GuestDial{std::move(dial.endpoint), std::move(dial.onClose),
                                          std::move(dial.acceptsPath)},
        parameters);
    return {std::move(prepared.stream), std::move(prepared.start)};
}

/// The relay road's request; the plan fills in its time, policy, budget and session.
RelayControllerRouteRequest relayRequest(AccessRoute route, PairingDevice host, PairingSigner signer,
                                         RendezvousTransport transport,
                                         PairedLANPeerRequest::IdentityProvider tcpIdentity) {
    // The values are positional and must follow the field order of RelayControllerRouteRequest: 0
    // is now, the default policy is tcpPolicy, nullptr is tcpBudget and the empty UUID is
    // sessionID.
    return {std::move(route), std::move(host), std::move(signer), std::move(transport), 0, std::move(tcpIdentity),
            DirectNetworkPolicy{}, nullptr, UUID{}};
}

PreparedPairedLANConnection preparePaired(const PairedLANPeerRequest& request, RendezvousTransport transport,
                                          bool includesLocalNetwork, InternetPeerNetworking::OnPath onPath,
                                          PairedLANPeerRequest::IdentityProvider tcpIdentity,
                                          InternetRouteEnvironment environment) {
    // TLS needs a callable provider, so an empty tcpIdentity is replaced by one that fails with
    // identityUnavailable when awaited. The relay request still receives the original, possibly
    // empty, provider. The copy has to be made here, before tcpIdentity is moved into that
    // request.
    PairedLANPeerRequest::IdentityProvider identity = tcpIdentity ? tcpIdentity : providerOf(std::nullopt);
    Roads<GatewayPeerIdentity> roads{relayRequest(AccessRoute{AccessRoute::Paired{request.groupID, request.hostID}},
                                                  request.host, request.signer, std::move(transport),
                                                  std::move(tcpIdentity)),
                                     nullptr, nullptr};
    // Every dial of the plan (relay, direct candidates, local) presents the
    // same identity to the same host: one set of TLS parameters serves them all.
    auto parameters = SharedTLSParameters::over([request, identity] { return request.makeParameters(identity); });
    // Request, identity and parameters are captured by value because the plan may dial after this
    // function has returned and its reference parameters are gone.
    roads.connect = [request, identity, parameters](Dial dial) {
        return pairedConnection(request, identity, parameters, std::move(dial));
    };
    // The local road is looked up under the host ID. Its Dial needs no close hook of its own and
    // filters no paths.
    roads.local = [request, identity, parameters] {
        Dial dial{fixedEndpoint(PeerLANService::endpoint(request.hostID, false)), [] {}, acceptsEveryPath};
        return pairedConnection(request, identity, parameters, std::move(dial));
    };
    // Both road functions must be set before this point, because roads is moved into the plan.
    auto plan = assemble(std::move(roads), includesLocalNetwork, std::move(onPath), std::move(environment));
    return PreparedPairedLANConnection{std::move(plan.stream), [] { return std::optional<std::string>(); },
                                       std::move(plan.start)};
}

/// A route that never opens: its operations fail with `failure` or do nothing.
PreparedTemporaryGuestRoute failedGuestRoute(std::exception_ptr failure) {
    // The same exception_ptr is shared by receive, send and start, so whichever is awaited first
    // reports the original error. Close and the deadline setter do nothing since no connection
    // stands behind the stream, and the two queries answer with empty optionals.
    GatewayByteStream stream;
    stream.receive = [failure](std::size_t) { return failWith<std::optional<Bytes>>(failure); };
    stream.send = [failure](Bytes, GatewayWritePermit) { return failWith<void>(failure); };
    stream.close = [] {};
    stream.setAuthorizationDeadline = [](runtime::ContinuousInstant) {};
    stream.connectionPath = [] { return std::optional<GatewayConnectionPath>(); };
    stream.transportSnapshot = [] { return std::optional<GatewayTransportBufferSnapshot>(); };
    return PreparedTemporaryGuestRoute{std::move(stream),
                                       [failure] { return failWith<TemporaryGatewayPeerIdentity>(failure); }};
}

PreparedTemporaryGuestRoute prepareGuest(const TemporaryGuestRouteRequest& request, RendezvousTransport transport,
                                         bool includesLocalNetwork, InternetPeerNetworking::OnPath onPath,
                                         InternetRouteEnvironment environment) {
    // This comes first so that a rejected invitation throws before its payload is read or any road
    // is built; guestRoutes catches the exception.
    TemporaryLANNetworking::verifyInvitation(request.invitation);
    // This reference is valid only during the call. The lambdas below therefore capture the whole
    // request by value and reach the payload through their copy.
    const TemporaryInvitation& invitation = request.invitation.payload;
    Roads<TemporaryGatewayPeerIdentity> roads{
        relayRequest(AccessRoute{AccessRoute::Temporary{invitation.id, invitation.host.id}}, invitation.host,
                     request.signer, std::move(transport), providerOf(request.tlsIdentity)),
        nullptr, nullptr};
    // As in the paired plan, one provider serves both road functions, here with parameters made
    // from the guest request.
    auto parameters = SharedTLSParameters::over([request] { return TemporaryLANNetworking::guestParameters(request); });
    roads.connect = [request, parameters](Dial dial) { return guestConnection(request, parameters, std::move(dial)); };
    roads.local = [request, parameters] {
        // A guest looks the host up under the invitation ID, where the paired plan uses the host
        // ID.
        Dial dial{fixedEndpoint(PeerLANService::endpoint(request.invitation.payload.id, true)), [] {},
                  acceptsEveryPath};
        return guestConnection(request, parameters, std::move(dial));
    };
    auto plan = assemble(std::move(roads), includesLocalNetwork, std::move(onPath), std::move(environment));
    return PreparedTemporaryGuestRoute{std::move(plan.stream), std::move(plan.start)};
}

}  // namespace

PairedLANNetworking InternetPeerNetworking::paired(RendezvousTransport transport, bool isQualified,
                                                   bool includesLocalNetwork, OnPath onPath,
                                                   PairedLANPeerRequest::IdentityProvider tcpIdentity,
                                                   InternetRouteEnvironment environment) {
    // The lambda copies its settings into every preparePaired call instead of moving them, so one
    // networking can prepare many connections, each with its own plan and its own shared TLS
    // parameters.
    return PairedLANNetworking{
        isQualified, [=](const PairedLANPeerRequest& request) {
            return preparePaired(request, transport, includesLocalNetwork, onPath, tcpIdentity, environment);
        }};
}

PreparedTemporaryGuestRoute InternetPeerNetworking::guestRoutes(const TemporaryGuestRouteRequest& request,
                                                                RendezvousTransport transport,
                                                                bool includesLocalNetwork, OnPath onPath,
                                                                InternetRouteEnvironment environment) {
    // The try spans the whole preparation, so an exception from assembling the plan is turned into
    // a failed route just like a rejected invitation.
    try {
        return prepareGuest(request, std::move(transport), includesLocalNetwork, std::move(onPath),
                            std::move(environment));
    } catch (...) {
        // current_exception keeps the exception alive beyond this handler, for the failed route to
        // rethrow later.
        return failedGuestRoute(std::current_exception());
    }
}

TemporarySharingNetworking InternetPeerNetworking::temporarySharing(RendezvousTransport transport, bool isQualified,
                                                                    InternetRouteEnvironment environment) {
    return TemporarySharingNetworking{
        isQualified,
        [](const TemporaryHostRouteRequest&) -> PreparedTemporaryHostRoute {
            // Thrown directly from the call, unlike guest preparation errors, which appear only
            // when the returned route is awaited.
            throw PeerTLSFailure(PeerTLSError::unavailable);
        },
        [transport = std::move(transport), environment = std::move(environment)](const TemporaryGuestRouteRequest& request) {
            // Transport and environment are copied for each guest request, so the networking stays
            // usable for the next one.
            return guestRoutes(request, transport, true, [](const InternetRouteSelection&) {}, environment);
        },
    };
}

}  // namespace vantely
