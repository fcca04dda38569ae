#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "AccessService/Server/ServiceSocket.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"

// The hosts present at the service, in memory: one lease per route (a route
// names its host), each held by one control socket. A new registration for a
// route replaces the previous lease and hands back its socket to be closed.
// What controllers learn of a host (its last heartbeat, the address its
// control socket came from, its recent source observations) is read here.

namespace vantely::service {

/// What a new lease starts from.
struct HostLeaseOpening {
    AccessRoute route;
    PairingDevice host;
    UUID leaseID;
    /// Wall-clock end of the lease, as `ready` announced it.
    std::int64_t expiresAt = 0;
    std::string observedAddress;
    std::shared_ptr<ServiceSocket> socket;
};

/// One host's presence as a controller's answer is built from it.
struct PresentHost {
    HostPresence presence;
    PairingDevice host;
    std::string observedAddress;
    /// Unexpired observations whose candidates all pass as public, newest last.
    std::vector<DirectSourceObservation> sourceObservations;
    /// The carrier version the last heartbeat declared.
    std::optional<std::int64_t> carrierVersion;
    std::shared_ptr<ServiceSocket> socket;
};

class HostPresenceRegistry {
public:
    /// Most source observations kept per lease (what a controller accepts).
    static constexpr std::size_t maximumSourceObservations = 4;

    /// Registers the lease; the replaced lease's socket, if any, is returned
    /// for the caller to close. The token names this registration.
    struct Registration {
        std::uint64_t token = 0;
        std::shared_ptr<ServiceSocket> replaced;
    };
    Registration open(HostLeaseOpening opening);

    /// Records the heartbeat as the lease's presence while `token` still holds
    /// the route; false when the lease was replaced or withdrawn meanwhile.
    bool publish(const AccessRoute& route, std::uint64_t token, SignedPairing<RendezvousRequest> heartbeat);

    /// Keeps an observation for the route's current lease when it is `leaseID`.
    bool observe(const AccessRoute& route, const UUID& leaseID, DirectSourceObservation observation);

    /// Whether `leaseID` is the route's current lease.
    bool holdsLease(const AccessRoute& route, const UUID& leaseID) const;

    /// The host's presence at wall-clock `now`, ending at most
    /// `presenceSeconds` ahead; nothing when no lease is current or its last
    /// heartbeat is missing or older than a controller accepts.
    std::optional<PresentHost> present(const AccessRoute& route, std::int64_t now, std::int64_t presenceSeconds) const;

    /// Drops the route's lease when it is `leaseID`; returns its socket.
    std::shared_ptr<ServiceSocket> withdraw(const AccessRoute& route, const UUID& leaseID);

    /// Drops the route's lease when `token` still holds it (its socket ended).
    void release(const AccessRoute& route, std::uint64_t token);

private:
    struct Lease {
        std::uint64_t token = 0;
        HostLeaseOpening opening;
        std::optional<SignedPairing<RendezvousRequest>> heartbeat;
        std::deque<DirectSourceObservation> observations;
    };
    struct State {
        std::uint64_t nextToken = 1;
        std::unordered_map<AccessRoute, Lease> leases;
    };
    runtime::LockedState<State> state_;
};

}  // namespace vantely::service
