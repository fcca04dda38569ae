/*
 * Builds the database, relay and rendezvous service from one set of options and collects their
 * handlers into two lists, `posts` and `sockets`. The directory, the pairing route and the sharing
 * route all hold the same database. The rendezvous service and the sharing route both take the
 * relay's sessions handle, which is how a withdrawn share can end sessions running on the relay.
 */
#include "AccessService/ServiceAssembly.hpp"

#include "AccessService/Pairing/PairingEndpoint.hpp"
#include "AccessService/Records/RequestDigestLog.hpp"
#include "AccessService/Sharing/SharingEndpoint.hpp"
#include "AccessService/Store/ServiceDatabase.hpp"
#include "AccessService/Store/StoredDirectory.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"

namespace vantely::service {
namespace {

RendezvousLimits rendezvousLimits(const ServiceOptions& options) {
    RendezvousLimits limits;
    limits.leaseSeconds = options.lifetimes.lease.count();
    limits.allocationSeconds = options.lifetimes.allocation.count();
    limits.presenceSeconds = options.lifetimes.presence.count();
    limits.carrierVersion = options.relayCarrierVersion;
    return limits;
}

PostRoute assembledPairingRoute(const ServiceOptions& options, std::shared_ptr<ServiceDatabase> database,
                                ServiceClock clock) {
    auto route = pairingRoute(std::move(database), std::move(clock), defaultPolicyLifetimeSeconds,
                              options.policyRefreshDelay);
    // The early return matters: the option is dereferenced below, so it must hold a value by then.
    if (!options.pairingRequestDigests) return route;
    return recordingBodies(std::move(route), std::make_shared<RequestDigestLog>(*options.pairingRequestDigests));
}

RelayLimits relayLimits(const ServiceLifetimes& lifetimes) {
    RelayLimits limits;
    limits.reattachSeconds = lifetimes.relayReattach.count();
    return limits;
}

}  // namespace

// Members are initialized in the order the header declares them, so `database_` and `relay_` are
// ready when `rendezvous_` reads them. Moving those fields in the header would hand `rendezvous_`
// objects that do not exist yet. `clock` is copied at each use because the route lists below still
// need it.
ServiceAssembly::ServiceAssembly(const ServiceOptions& options, asio::any_io_executor executor, ServiceClock clock,
                                 RelaySocketEndObserver onRelaySocketEnd)
    : database_(ServiceDatabase::open(options.statePath, blockingWorkExecutor())),
      relay_(clock, executor, relayLimits(options.lifetimes), std::move(onRelaySocketEnd)),
      rendezvous_(storedDirectory(database_, clock), relay_.sessions(), clock,
                  rendezvousLimits(options)) {
    routes_.posts = {assembledPairingRoute(options, database_, clock),
                     sharingRoute(database_, clock, relay_.sessions()),
                     rendezvous_.rendezvousRoute()};
    routes_.sockets = {rendezvous_.controlRoute(), relay_.relayRoute()};
}

ServiceAssembly::~ServiceAssembly() = default;

}  // namespace vantely::service
