/*
 * Holds a relay offer against the route and lease it arrived under, using nothing but values
 * already in memory and the given clock.
 */
#include "VantelyAccessClient/Relay/RelayHostOfferCheck.hpp"

#include <variant>

#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {
namespace {

// get_if yields null when the request carries another operation, so such a request answers false
// here instead of throwing.
bool asksConnectFor(const RendezvousRequest& request, const UUID& sessionID) {
    const auto* connect = std::get_if<RendezvousRequest::Connect>(&request.operation);
    return connect && connect->sessionID == sessionID;
}

}  // namespace

void checkRelayOffer(const RelayAllocation& offer, const AccessRoute& route, const UUID& leaseID,
                     const std::function<std::int64_t()>& now) {
    const RendezvousRequest& request = offer.request.payload;
    require(offer.role == RelayRole::host, PairingError::invalidProof);
    require(offer.ticket.size() == RelayAllocation::ticketSize, PairingError::invalidProof);
    require(offer.presence.leaseID == leaseID, PairingError::invalidProof);
    require(offer.servesShardOf(route), PairingError::invalidProof);
    require(request.route == route, PairingError::invalidProof);
    require(asksConnectFor(request, offer.sessionID), PairingError::invalidProof);
    // The end itself is too late: with now() at 1000, an offer ending at 1000 is refused and one
    // ending at 1001 passes.
    require(now() < offer.expiresAt, PairingError::invalidProof);
    require(offer.expiresAt <= now() + RelayAllocation::maximumAllocationSeconds, PairingError::invalidProof);
}

}  // namespace vantely
