/*
 * Turns a controller's connect into one granted relay session and two allocations that share its
 * session id, relay shard, expiry and carrier version. issue() first claims the session id in the
 * locked book, then builds the grant, derives both allocations and hands the grant to the relay
 * sessions last. cancel() consults the same book, so it ends a session only while the id is still
 * remembered and only for the route it was granted on. The lock covers just the book; granting and
 * cancelling happen outside it.
 */
#include "AccessService/Rendezvous/RelayAllocationIssuer.hpp"

#include "Platform/Core/Random.hpp"
#include "VantelyAccessProtocol/HostControlMessages.hpp"

namespace vantely::service {
namespace {

/// Relay shards per service shard: relay shard / 4 is the route's shard index.
constexpr std::int64_t issuerRelayShardsPerRoute = RelayAllocation::relayShardCount / AccessRoute::shardCount;

}  // namespace

RelayAllocationIssuer::RelayAllocationIssuer(RelaySessions sessions, RendezvousLimits limits)
    : sessions_(std::move(sessions)), limits_(limits.clamped()) {}

RelayAllocationIssuer::Issued RelayAllocationIssuer::issue(const SignedPairing<RendezvousRequest>& connect,
                                                           const PresentHost& host, bool carriage,
                                                           std::int64_t now) {
    const RendezvousRequest& request = connect.payload;
    UUID sessionID = std::get<RendezvousRequest::Connect>(request.operation).sessionID;
    // Lookup and insert are one step under the lock, so of two concurrent requests with the same
    // session id one goes on and the other gets conflict. A cancelled id stays in the book and
    // keeps conflicting until it is pushed out.
    bool known = book_.withLock([&](Book& book) {
        if (!book.routes.try_emplace(sessionID, request.route).second) return true;
        book.order.push_back(sessionID);
        // The 4097th id pushes out the oldest, so order and routes keep holding the same ids.
        if (book.order.size() > maximumRememberedSessions) {
            book.routes.erase(book.order.front());
            book.order.pop_front();
        }
        return false;
    });
    require(!known, PairingError::conflict);

    std::optional<std::int64_t> carrierVersion;
    if (limits_.carrierVersion && carriage && host.carrierVersion == host_control::supportedCarrierVersion)
        carrierVersion = host_control::supportedCarrierVersion;
    // With four relay shards to a route shard, shard index 2 gives 8 plus a random 0 to 3, so 8 to
    // 11; dividing by four leads back to 2.
    std::int64_t relayShard = request.route.shardIndex() * issuerRelayShardsPerRoute +
                              static_cast<std::int64_t>(randomBelow(issuerRelayShardsPerRoute));
    RelaySessionGrant grant{sessionID,
                            request.route,
                            host.host,
                            request.device,
                            randomBytes(RelayAllocation::ticketSize),
                            randomBytes(RelayAllocation::ticketSize),
                            now + limits_.allocationSeconds,
                            relayShard,
                            carrierVersion};

    std::optional<std::vector<DirectSourceObservation>> observations;
    if (!host.sourceObservations.empty()) observations = host.sourceObservations;
    Issued issued;
    issued.controller = RelayAllocation{connect,
                                        host.presence,
                                        sessionID,
                                        RelayRole::controller,
                                        grant.controllerTicket,
                                        1,
                                        grant.expiresAt,
                                        relayShard,
                                        DirectRouteOffer{host.presence, host.observedAddress, std::move(observations)},
                                        carrierVersion};
    // The host needs no direct offer of its own.
    issued.host = issued.controller;
    issued.host.role = RelayRole::host;
    issued.host.ticket = grant.hostTicket;
    issued.host.directOffer.reset();
    // Moved only now, since both allocations take their ticket from the grant.
    sessions_.grant(std::move(grant));
    return issued;
}

bool RelayAllocationIssuer::cancel(const AccessRoute& route, const UUID& sessionID) {
    enum class Found { none, here, elsewhere };
    Found found = book_.withLock([&](Book& book) {
        auto entry = book.routes.find(sessionID);
        if (entry == book.routes.end()) return Found::none;
        return entry->second == route ? Found::here : Found::elsewhere;
    });
    if (found == Found::here) sessions_.cancel(sessionID);
    return found != Found::elsewhere;
}

}  // namespace vantely::service
