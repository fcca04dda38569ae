/*
 * Answers a rendezvous POST by decoding one signed request, checking it and dispatching on its
 * operation. handle() separates two kinds of failure: a body that cannot be decoded gets a plain
 * 400, while a PairingFailure from answer() becomes a failure result that still carries the
 * request's digest. answer() checks signature, age, party and nonce in that order before the
 * registry or the issuer is reached. resolve() reads the shared presence registry, withdraw()
 * changes it, and connect() combines it with the issuer and the host's control socket.
 */
#include "AccessService/Rendezvous/RendezvousExchange.hpp"

#include <system_error>

#include "AccessService/Rendezvous/HostControlChannel.hpp"
#include "AccessService/Rendezvous/RendezvousAdmission.hpp"
#include "Platform/Coding/Codec.hpp"

namespace vantely::service {
namespace {

// The reply is measured after encoding. One over the limit is replaced by a capacity failure with
// the same digest, so the client can still tie the refusal to its request; the HTTP status stays
// 200.
ServiceResponse exchangeReply(const RendezvousResponse& response) {
    Bytes body = bytesOf(coding::canonicalJSON(response));
    if (body.size() > RendezvousResponse::maximumMessageBytes) {
        RendezvousResponse refused{response.requestDigest, RendezvousResponse::Failure{PairingError::capacity}};
        body = bytesOf(coding::canonicalJSON(refused));
    }
    return ServiceResponse{200, "application/json", std::move(body)};
}

}  // namespace

RendezvousExchange::RendezvousExchange(ServiceDirectory directory, ServiceClock clock, RendezvousLimits limits,
                                       std::shared_ptr<HostPresenceRegistry> registry,
                                       std::shared_ptr<RelayAllocationIssuer> issuer)
    : directory_(std::move(directory)),
      clock_(std::move(clock)),
      limits_(limits.clamped()),
      registry_(std::move(registry)),
      issuer_(std::move(issuer)) {}

asio::awaitable<ServiceResponse> RendezvousExchange::handle(ServiceRequest request) const {
    std::optional<SignedPairing<RendezvousRequest>> signedRequest;
    Bytes digest;
    try {
        std::string_view body(reinterpret_cast<const char*>(request.body.data()), request.body.size());
        signedRequest = coding::decodeJSON<SignedPairing<RendezvousRequest>>(body, RendezvousRequest::maximumMessageBytes);
        digest = PairingCrypto::digest(signedRequest->payload);
    } catch (const coding::DecodingError&) {
        co_return ServiceResponse{400, "text/plain", bytesOf("undecodable rendezvous request\n")};
    } catch (const coding::EncodingError&) {
        co_return ServiceResponse{400, "text/plain", bytesOf("undecodable rendezvous request\n")};
    }
    // Only the exact value 1 counts; with a missing header or another value the allocation carries
    // no carrier version.
    bool carriage = request.header(carriageHeader) == std::optional<std::string_view>("1");
    RendezvousResponse response{std::move(digest), RendezvousResponse::Ok{}};
    try {
        response.result = co_await answer(*signedRequest, carriage);
    } catch (const PairingFailure& failure) {
        response.result = RendezvousResponse::Failure{failure.code()};
    }
    co_return exchangeReply(response);
}

asio::awaitable<RendezvousResponse::Result> RendezvousExchange::answer(const SignedPairing<RendezvousRequest>& request,
                                                                       bool carriage) const {
    std::int64_t now = clock_.wallSeconds();
    const RendezvousRequest& payload = request.payload;
    checkDeviceSignature(request);
    checkIssuedAt(payload.issuedAt, now);
    // The resulting party is not needed here: the call is awaited for its refusals, which include
    // an operation the party may not send.
    co_await identifyParty(directory_, payload, now);
    co_await recordRequestNonce(directory_, payload);
    if (std::holds_alternative<RendezvousRequest::Resolve>(payload.operation)) co_return resolve(payload, now);
    if (std::holds_alternative<RendezvousRequest::Connect>(payload.operation)) {
        auto connecting = connect(request, carriage, now);
        RendezvousResponse::Result result = co_await std::move(connecting);
        co_return result;
    }
    if (const auto* cancel = std::get_if<RendezvousRequest::Cancel>(&payload.operation)) {
        // An id the issuer does not remember is answered Ok as well; only a session of another
        // route is refused.
        require(issuer_->cancel(payload.route, cancel->sessionID), PairingError::unauthorized);
        co_return RendezvousResponse::Ok{};
    }
    if (std::holds_alternative<RendezvousRequest::Withdraw>(payload.operation)) co_return withdraw(payload);
    // Registrations and heartbeats belong on the host's control socket.
    fail(PairingError::invalidProof);
}

RendezvousResponse::Result RendezvousExchange::resolve(const RendezvousRequest& request, std::int64_t now) const {
    auto host = registry_->present(request.route, now, limits_.presenceSeconds);
    require(host.has_value(), PairingError::unavailable);
    std::optional<std::vector<DirectSourceObservation>> observations;
    // No observations are sent as an absent list, not as an empty one.
    if (!host->sourceObservations.empty()) observations = std::move(host->sourceObservations);
    return RendezvousResponse::Direct{
        DirectRouteOffer{std::move(host->presence), std::move(host->observedAddress), std::move(observations)}};
}

asio::awaitable<RendezvousResponse::Result> RendezvousExchange::connect(const SignedPairing<RendezvousRequest>& request,
                                                                        bool carriage, std::int64_t now) const {
    // Presence comes first so that no session is granted for an absent host. The grant then
    // precedes the offer, because the offer carries the host's ticket for it.
    auto host = registry_->present(request.payload.route, now, limits_.presenceSeconds);
    require(host.has_value(), PairingError::unavailable);
    auto issued = issuer_->issue(request, *host, carriage, now);
    // Only the host half is moved out; the controller half is still needed for the cancel or the
    // answer below.
    const HostControlEvent offerEvent{HostControlEvent::Offer{std::move(issued.host)}};
    SocketMessage offer{true, bytesOf(coding::canonicalJSON(offerEvent))};
    bool offered = true;
    try {
        co_await host->socket->send(std::move(offer));
    } catch (const std::system_error&) {
        offered = false;
    }
    // After a failed send the host cannot be expected to join, so the granted session is ended
    // again and the controller hears unavailable at once instead of waiting at the relay.
    if (!offered) {
        issuer_->cancel(request.payload.route, issued.controller.sessionID);
        fail(PairingError::unavailable);
    }
    co_return RendezvousResponse::Allocation{std::move(issued.controller)};
}

RendezvousResponse::Result RendezvousExchange::withdraw(const RendezvousRequest& request) const {
    const auto& withdrawal = std::get<RendezvousRequest::Withdraw>(request.operation);
    // When the registry returns no socket there is nothing to close, and the answer is Ok all the
    // same.
    if (auto socket = registry_->withdraw(request.route, withdrawal.leaseID)) socket->close(websocket_close::normal);
    return RendezvousResponse::Ok{};
}

}  // namespace vantely::service
