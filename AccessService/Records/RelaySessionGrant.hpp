#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"

// A relay session the rendezvous service allocated, as the relay learns of it,
// and what the rest of the service may do to the relay's sessions. Holds the
// tickets, so it is never printed.

namespace vantely::service {

struct RelaySessionGrant {
    UUID sessionID;
    AccessRoute route;
    PairingDevice host;
    PairingDevice controller;
    Bytes hostTicket;
    Bytes controllerTicket;
    /// Wall-clock second before which each side's first join must arrive.
    std::int64_t expiresAt = 0;
    /// 0 to 15: the relay socket path a join must arrive on.
    std::int64_t relayShard = 0;
    /// 1 when both sides carry the traversal byte stream (epochs on).
    std::optional<std::int64_t> carrierVersion;
};

/// The relay's sessions as the rendezvous and sharing handlers reach them.
struct RelaySessions {
    /// Makes the granted session joinable.
    std::function<void(RelaySessionGrant)> grant;
    /// Ends the session (4000 to both sides); nothing when unknown.
    std::function<void(const UUID& sessionID)> cancel;
    /// Ends every session on `route` (4000 to both sides).
    std::function<void(const AccessRoute& route)> endRoute;
};

}  // namespace vantely::service
