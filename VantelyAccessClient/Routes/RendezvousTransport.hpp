#pragma once

#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"
#include "VantelyAccessProtocol/RendezvousResponse.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"
#include "VantelyAccessClient/Transport/TransportTestPolicy.hpp"

namespace vantely {

/// The client of the service's rendezvous endpoint, as route racing and
/// direct routes use it. The relay client supplies the real one; tests
/// supply scripted ones.
struct RendezvousTransport {
    using Send = std::function<runtime::asio::awaitable<RendezvousResponse::Result>(
        SignedPairing<RendezvousRequest> request)>;

    /// Posts the signed request and returns the reply's result when it is
    /// `direct`, `allocation` or `ok`; throws the service's PairingError for
    /// `failure`, PairingError::invalidProof when the reply's digest is not
    /// the request's, PairingError::capacity for an oversized reply, and the
    /// network or status error otherwise.
    Send send;
    /// The user's switches for direct roads, read when a plan is made.
    std::function<TransportTestPolicy()> testPolicy = [] { return TransportTestPolicy::defaultPolicy(); };
};

}  // namespace vantely
