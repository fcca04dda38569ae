#pragma once

#include <memory>

#include "AccessService/Records/ServiceClock.hpp"
#include "AccessService/Relay/RelayService.hpp"
#include "AccessService/Rendezvous/RendezvousService.hpp"
#include "AccessService/Server/ServiceOptions.hpp"
#include "AccessService/Server/ServiceRoutes.hpp"

// Every handler of the service, built from the options (state file,
// lifetimes), and the routes that reach them. The relay and rendezvous keep
// their sessions and leases here, so this lives as long as the server.

namespace vantely::service {

class ServiceDatabase;

class ServiceAssembly {
public:
    ServiceAssembly(const ServiceOptions& options, asio::any_io_executor executor, ServiceClock clock,
                    RelaySocketEndObserver onRelaySocketEnd = nullptr);
    ~ServiceAssembly();
    ServiceAssembly(const ServiceAssembly&) = delete;
    ServiceAssembly& operator=(const ServiceAssembly&) = delete;

    const ServiceRoutes& routes() const { return routes_; }

private:
    std::shared_ptr<ServiceDatabase> database_;
    RelayService relay_;
    RendezvousService rendezvous_;
    ServiceRoutes routes_;
};

}  // namespace vantely::service
