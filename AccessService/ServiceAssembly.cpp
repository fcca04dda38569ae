#include "AccessService/ServiceAssembly.hpp"

#include "AccessService/Pairing/PairingEndpoint.hpp"
#include "AccessService/Sharing/SharingEndpoint.hpp"
#include "AccessService/Store/ServiceDatabase.hpp"
#include "AccessService/Store/StoredDirectory.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"

namespace vantely::service {
namespace {

RendezvousLimits rendezvousLimits(const ServiceLifetimes& lifetimes) {
    RendezvousLimits limits;
    limits.leaseSeconds = lifetimes.lease.count();
    limits.allocationSeconds = lifetimes.allocation.count();
    limits.presenceSeconds = lifetimes.presence.count();
    return limits;
}

RelayLimits relayLimits(const ServiceLifetimes& lifetimes) {
    RelayLimits limits;
    limits.reattachSeconds = lifetimes.relayReattach.count();
    return limits;
}

}  // namespace

ServiceAssembly::ServiceAssembly(const ServiceOptions& options, asio::any_io_executor executor, ServiceClock clock)
    : database_(ServiceDatabase::open(options.statePath, blockingWorkExecutor())),
      relay_(clock, executor, relayLimits(options.lifetimes)),
      rendezvous_(storedDirectory(database_, clock), relay_.sessions(), clock,
                  rendezvousLimits(options.lifetimes)) {
    routes_.posts = {pairingRoute(database_, clock), sharingRoute(database_, clock, relay_.sessions()),
                     rendezvous_.rendezvousRoute()};
    routes_.sockets = {rendezvous_.controlRoute(), relay_.relayRoute()};
}

ServiceAssembly::~ServiceAssembly() = default;

}  // namespace vantely::service
