#pragma once

#include <memory>

#include "AccessService/Records/ServiceClock.hpp"
#include "AccessService/Records/ServiceDirectory.hpp"
#include "AccessService/Rendezvous/HostPresenceRegistry.hpp"
#include "AccessService/Rendezvous/RelayAllocationIssuer.hpp"
#include "AccessService/Rendezvous/RendezvousLimits.hpp"
#include "AccessService/Server/ServiceRoutes.hpp"
#include "VantelyAccessProtocol/RendezvousResponse.hpp"

// `POST /v3/rendezvous`: one signed request in (at most 16384 bytes), one
// `RendezvousResponse` out (at most 32768 bytes) carrying the digest of the
// request's payload. A body that does not decode is answered 400; a valid
// request the service refuses gets 200 with a `failure` result. `resolve`
// answers the host's direct route offer, `connect` a relay allocation (and
// offers the host its half over its control socket), `cancel` ends a relay
// session and `withdraw` drops the host's lease.

namespace vantely::service {

class RendezvousExchange {
public:
    /// The request header with which a controller declares carrier version 1.
    static constexpr std::string_view carriageHeader = "x-vantely-carriage";

    RendezvousExchange(ServiceDirectory directory, ServiceClock clock, RendezvousLimits limits,
                       std::shared_ptr<HostPresenceRegistry> registry, std::shared_ptr<RelayAllocationIssuer> issuer);

    asio::awaitable<ServiceResponse> handle(ServiceRequest request) const;

private:
    asio::awaitable<RendezvousResponse::Result> answer(const SignedPairing<RendezvousRequest>& request,
                                                       bool carriage) const;
    RendezvousResponse::Result resolve(const RendezvousRequest& request, std::int64_t now) const;
    asio::awaitable<RendezvousResponse::Result> connect(const SignedPairing<RendezvousRequest>& request, bool carriage,
                                                        std::int64_t now) const;
    RendezvousResponse::Result withdraw(const RendezvousRequest& request) const;

    ServiceDirectory directory_;
    ServiceClock clock_;
    RendezvousLimits limits_;
    std::shared_ptr<HostPresenceRegistry> registry_;
    std::shared_ptr<RelayAllocationIssuer> issuer_;
};

}  // namespace vantely::service
