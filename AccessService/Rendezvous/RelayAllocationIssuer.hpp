#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>

#include "AccessService/Records/RelaySessionGrant.hpp"
#include "AccessService/Rendezvous/HostPresenceRegistry.hpp"
#include "AccessService/Rendezvous/RendezvousLimits.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

// Relay sessions as rendezvous hands them out: a controller's `connect`
// becomes one granted relay session with a fresh ticket per side, answered by
// two allocations (the controller's, and the host's offer). The issuer
// remembers which route each session it granted belongs to, so only that
// route's parties can cancel it.

namespace vantely::service {

class RelayAllocationIssuer {
public:
    /// Sessions remembered for cancelling; the oldest are forgotten first
    /// (the relay still ends them on its own).
    static constexpr std::size_t maximumRememberedSessions = 4096;

    RelayAllocationIssuer(RelaySessions sessions, RendezvousLimits limits);

    struct Issued {
        /// The controller's allocation, with the host's direct offer.
        RelayAllocation controller;
        /// The host's offer for the same session.
        RelayAllocation host;
    };

    /// Grants the relay session `connect` asks for with `host` present at
    /// wall-clock `now`. Carrier version 1 only when the controller's request
    /// declared it (`carriage`) and the host's heartbeats do. `conflict` for
    /// a session id already granted.
    Issued issue(const SignedPairing<RendezvousRequest>& connect, const PresentHost& host, bool carriage,
                 std::int64_t now);

    /// Ends a session this issuer granted on `route`; false when the session
    /// belongs to another route. Unknown sessions are nothing to end.
    bool cancel(const AccessRoute& route, const UUID& sessionID);

private:
    struct Book {
        std::unordered_map<UUID, AccessRoute> routes;
        std::deque<UUID> order;
    };

    RelaySessions sessions_;
    RendezvousLimits limits_;
    runtime::LockedState<Book> book_;
};

}  // namespace vantely::service
