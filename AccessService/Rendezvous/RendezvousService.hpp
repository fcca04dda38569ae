#pragma once

#include <memory>

#include "AccessService/Records/RelaySessionGrant.hpp"
#include "AccessService/Records/ServiceClock.hpp"
#include "AccessService/Records/ServiceDirectory.hpp"
#include "AccessService/Rendezvous/RendezvousLimits.hpp"
#include "AccessService/Server/ServiceRoutes.hpp"

// Rendezvous and host control as the server mounts them: `POST /v3/rendezvous`
// and the WebSockets `/v3/control/0` to `/v3/control/3`. Both share the hosts'
// presence leases (in memory) and the relay sessions granted through them.

namespace vantely::service {

class HostControlChannel;
class RendezvousExchange;

class RendezvousService {
public:
    static constexpr std::string_view rendezvousPath = "/v3/rendezvous";
    static constexpr std::string_view controlPathPrefix = "/v3/control/";

    RendezvousService(ServiceDirectory directory, RelaySessions relaySessions, ServiceClock clock,
                      RendezvousLimits limits);
    ~RendezvousService();

    /// The route keeps what it needs alive on its own.
    PostRoute rendezvousRoute() const;
    SocketRoute controlRoute() const;

private:
    std::shared_ptr<RendezvousExchange> exchange_;
    std::shared_ptr<HostControlChannel> channel_;
};

}  // namespace vantely::service
