#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Net/TransportEndpoint.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "VantelyAccessClient/PeerTLS/PairedLANPeerRequest.hpp"
#include "VantelyAccessClient/Routes/DirectAttemptBudget.hpp"
#include "VantelyAccessClient/Routes/DirectNetworkPolicy.hpp"
#include "VantelyAccessClient/Records/PeerCarriagePath.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"

// The controller's road through the service's relay, as route racing sees
// it: an allocation obtained once through the rendezvous service, and a
// local endpoint through which a TLS client reaches the host over the
// adaptive tunnel. The relay client implements it.

namespace vantely {

/// What a connect plan gives the relay route it makes.
struct RelayControllerRouteRequest {
    AccessRoute route;
    PairingDevice host;
    PairingSigner signer;
    RendezvousTransport transport;
    /// Wall-clock whole seconds when the plan was made.
    std::int64_t now = 0;
    /// This device's TLS identity for the tunnel's TCP carriers; may be empty.
    PairedLANPeerRequest::IdentityProvider tcpIdentity{};
    DirectNetworkPolicy tcpPolicy;
    std::shared_ptr<DirectAttemptBudget> tcpBudget;
    UUID sessionID;
};

class RelayControllerRoute {
public:
    using Factory = std::function<std::shared_ptr<RelayControllerRoute>(RelayControllerRouteRequest)>;
    using CarriagePathObserver = std::function<void(const PeerCarriagePath&)>;

    virtual ~RelayControllerRoute() = default;

    /// The route's allocation, obtained once through the rendezvous service.
    virtual runtime::asio::awaitable<RelayAllocation> allocation() = 0;
    /// Builds the tunnel and returns the local endpoint a TLS client dials.
    /// Refused when the route or its carriage is closed or it was started
    /// before; a failure closes only the carriage when `carriageOnlyOnFailure`.
    virtual runtime::asio::awaitable<net::HostPortEndpoint> start(bool carriageOnlyOnFailure) = 0;
    /// Closes the tunnel, its bridge and the relay socket; the route stays.
    virtual void closeCarriage() = 0;
    /// Full teardown: carriage, allocation, and the withdrawal sent.
    virtual void close() = 0;
    void close(bool carriageOnly) { carriageOnly ? closeCarriage() : close(); }
    /// Unless the route or its carriage is closed, installs `observer` (called
    /// on every change of the carriage path, replacing any earlier one) and
    /// returns the current path when one is known.
    virtual std::optional<PeerCarriagePath> observeCarriagePath(CarriagePathObserver observer) = 0;

    /// Routes that can never carry anything: allocation and start fail with
    /// PeerTLSError::unavailable. What a device without a relay client gets.
    static Factory unavailableFactory();
};

}  // namespace vantely
