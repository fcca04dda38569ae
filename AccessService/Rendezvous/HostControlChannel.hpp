#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "AccessService/Records/ServiceClock.hpp"
#include "AccessService/Records/ServiceDirectory.hpp"
#include "AccessService/Rendezvous/HostPresenceRegistry.hpp"
#include "AccessService/Rendezvous/RendezvousLimits.hpp"
#include "AccessService/Server/ServiceSocket.hpp"
#include "VantelyAccessProtocol/HostControlMessages.hpp"

// The service's end of a host's control socket and of its source-observation
// probes. Both open alike: the service challenges (version 1), the host
// registers within the registration window. An `open` registration holds the
// route's lease: `ready`, then `refresh` at once and periodically, `published`
// for each valid heartbeat, pong for ping, relay offers from controllers; the
// socket closes when it idles, when its lease ends or when a newer
// registration replaces it. An `observeSource` registration gets one
// `sourceObserved` and the socket closes. Every protocol violation closes the
// socket with policyViolation; websocket_close says which code ends it when.

namespace vantely::service {

class HostControlChannel {
public:
    HostControlChannel(ServiceDirectory directory, ServiceClock clock, RendezvousLimits limits,
                       std::shared_ptr<HostPresenceRegistry> registry);

    /// Serves one accepted socket of `/v3/control/<index>` until it ends.
    asio::awaitable<void> serve(std::shared_ptr<ServiceSocket> socket, std::uint32_t index) const;

private:
    asio::awaitable<void> holdLease(std::shared_ptr<ServiceSocket> socket, HostControlRegistration registration) const;
    asio::awaitable<void> receiveHeartbeats(std::shared_ptr<ServiceSocket> socket, const RendezvousRequest& registered,
                                            std::uint64_t token, std::int64_t leaseExpiresAt,
                                            std::shared_ptr<std::atomic<std::int64_t>> lastHeard) const;
    asio::awaitable<void> keepTime(std::shared_ptr<ServiceSocket> socket, runtime::ContinuousInstant leaseEnd,
                                   std::shared_ptr<std::atomic<std::int64_t>> lastHeard) const;
    asio::awaitable<void> answerProbe(std::shared_ptr<ServiceSocket> socket, HostControlRegistration registration) const;

    ServiceDirectory directory_;
    ServiceClock clock_;
    RendezvousLimits limits_;
    std::shared_ptr<HostPresenceRegistry> registry_;
};

}  // namespace vantely::service
