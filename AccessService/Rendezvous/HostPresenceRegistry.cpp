/*
 * Keeps one lease per route in a map behind a single lock, and each method does its lookup and
 * change in one locked step. The socket that opened a lease identifies itself by token, while
 * callers without the token go by lease id; a mismatch leaves the map as it was. Sockets are
 * handed out to the caller rather than closed here, so no closing happens under the lock.
 */
#include "AccessService/Rendezvous/HostPresenceRegistry.hpp"

#include <algorithm>

#include "AccessService/Rendezvous/RendezvousAdmission.hpp"

namespace vantely::service {

HostPresenceRegistry::Registration HostPresenceRegistry::open(HostLeaseOpening opening) {
    return state_.withLock([&](State& state) {
        // Tokens count up from 1 and tell registrations apart even if two carry the same lease id.
        Registration registration{state.nextToken++, nullptr};
        auto route = opening.route;
        // Finds the route's lease or creates an empty one; `inserted` tells which, and either way
        // the entry is filled below.
        auto [found, inserted] = state.leases.try_emplace(route);
        // The old socket has to be taken out before the assignment below overwrites the lease that
        // holds it.
        if (!inserted) registration.replaced = std::move(found->second.opening.socket);
        // Heartbeat and observations start empty, so nothing learned under the previous lease
        // carries over.
        found->second = Lease{registration.token, std::move(opening), std::nullopt, {}};
        return registration;
    });
}

bool HostPresenceRegistry::publish(const AccessRoute& route, std::uint64_t token,
                                   SignedPairing<RendezvousRequest> heartbeat) {
    return state_.withLock([&](State& state) {
        auto found = state.leases.find(route);
        // A heartbeat checked for token 1 is dropped if token 2 has taken the route meanwhile.
        if (found == state.leases.end() || found->second.token != token) return false;
        found->second.heartbeat = std::move(heartbeat);
        return true;
    });
}

bool HostPresenceRegistry::observe(const AccessRoute& route, const UUID& leaseID,
                                   DirectSourceObservation observation) {
    return state_.withLock([&](State& state) {
        auto found = state.leases.find(route);
        // Matched by lease id because the probe arrives on a separate socket that has no token.
        if (found == state.leases.end() || found->second.opening.leaseID != leaseID) return false;
        auto& observations = found->second.observations;
        observations.push_back(std::move(observation));
        // The oldest goes first: a fifth observation pushes out the first.
        if (observations.size() > maximumSourceObservations) observations.pop_front();
        return true;
    });
}

// The answer describes this moment only; observe checks the id again when it stores.
bool HostPresenceRegistry::holdsLease(const AccessRoute& route, const UUID& leaseID) const {
    return state_.withLock([&](const State& state) {
        auto found = state.leases.find(route);
        return found != state.leases.end() && found->second.opening.leaseID == leaseID;
    });
}

std::optional<PresentHost> HostPresenceRegistry::present(const AccessRoute& route, std::int64_t now,
                                                         std::int64_t presenceSeconds) const {
    return state_.withLock([&](const State& state) -> std::optional<PresentHost> {
        auto found = state.leases.find(route);
        if (found == state.leases.end()) return std::nullopt;
        const Lease& lease = found->second;
        // A host is absent until its first heartbeat is published, and again from the exact second
        // its lease expires.
        if (!lease.heartbeat || now >= lease.opening.expiresAt) return std::nullopt;
        // Controllers refuse a heartbeat older than this: do not hand it out.
        if (now - lease.heartbeat->payload.issuedAt > requestMaximumAgeSeconds) return std::nullopt;
        PresentHost host;
        // With a lease ending at 1000 and 45 presence seconds, an answer at 980 ends at 1000
        // rather than 1025.
        host.presence = HostPresence{*lease.heartbeat, lease.opening.leaseID,
                                     std::min(lease.opening.expiresAt, now + presenceSeconds)};
        host.host = lease.opening.host;
        host.observedAddress = lease.opening.observedAddress;
        for (const auto& observation : lease.observations) {
            // Expired observations stay in the lease until newer ones displace them, so they are
            // filtered out on reading.
            if (observation.expiresAt > now) host.sourceObservations.push_back(observation);
        }
        host.carrierVersion = lease.heartbeat->payload.carrierVersion;
        // The answer shares ownership, so the socket object outlives the lease for as long as the
        // caller keeps it.
        host.socket = lease.opening.socket;
        return host;
    });
}

std::shared_ptr<ServiceSocket> HostPresenceRegistry::withdraw(const AccessRoute& route, const UUID& leaseID) {
    return state_.withLock([&](State& state) -> std::shared_ptr<ServiceSocket> {
        auto found = state.leases.find(route);
        if (found == state.leases.end() || found->second.opening.leaseID != leaseID) return nullptr;
        // Moved out before the erase, which would otherwise drop the lease's reference. The
        // socket's own later release then finds no matching token and does nothing.
        auto socket = std::move(found->second.opening.socket);
        state.leases.erase(found);
        return socket;
    });
}

void HostPresenceRegistry::release(const AccessRoute& route, std::uint64_t token) {
    // The lease is destroyed outside the lock: it holds a socket.
    std::optional<Lease> released;
    state_.withLock([&](State& state) {
        auto found = state.leases.find(route);
        // Does nothing when the lease was already withdrawn or replaced, so a late call from an
        // old socket is harmless to the current lease.
        if (found == state.leases.end() || found->second.token != token) return;
        released = std::move(found->second);
        state.leases.erase(found);
    });
}

}  // namespace vantely::service
