#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"

// One question to the service about one linked Mac: resolve its paired route
// and, when the direct offer passes the resolver's checks, answer the expiry
// of the host's presence lease. Every failure, whatever its kind, is simply
// "not available": the caller only ever wants a date or nothing.

namespace vantely {

struct LinkedHostPresenceProbe {
    RendezvousTransport transport;
    PairingSigner signer;
    /// The wall clock; the signed request carries it in whole seconds.
    std::function<std::chrono::system_clock::time_point()> now;

    /// Until when `host`, reached as `hostID` in `groupID`, keeps its presence; never throws.
    runtime::asio::awaitable<std::optional<std::chrono::system_clock::time_point>> leaseExpiry(
        UUID groupID, UUID hostID, PairingDevice host) const;
};

}  // namespace vantely
