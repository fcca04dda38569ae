#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "PortMappingCore/RouteSnapshot.hpp"
#include "PortMappingEngine/MappingProvider.hpp"
#include "PortMappingProviders/GenerationPlanner.hpp"
#include "PortMappingProviders/UPnPMapperFunctions.hpp"

// Everything the loop that follows the network reaches outside: the settled
// route snapshots, the planner's probes and readers, UPnP gateway discovery,
// the providers it builds, its clock and executor. Tests replace any of it.

namespace vantely {

struct FollowEnvironment {
    /// One consumer's settled snapshots: each call gives the next, nothing once
    /// they ended. Destroying the function stops the work behind it.
    using SnapshotUpdates = std::function<runtime::asio::awaitable<std::optional<RouteSnapshot>>()>;
    /// The port mapper of the gateway found for the router, if any.
    using DiscoverUPnP = std::function<runtime::asio::awaitable<std::optional<UPnPMapperFunctions>>(Router)>;
    /// Discovery bound to one router, as a UPnP adapter runs it on first need.
    using RouterDiscovery = std::function<runtime::asio::awaitable<std::optional<UPnPMapperFunctions>>()>;
    using ProviderFactory = std::function<std::shared_ptr<MappingProvider>()>;
    using UPnPAdapterFactory = std::function<std::shared_ptr<MappingProvider>(RouterDiscovery)>;

    std::function<SnapshotUpdates()> settledSnapshots;
    GenerationPlanner::Probe probe;
    GenerationPlanner::StableIPv6 stableIPv6;
    GenerationPlanner::SystemInterface systemInterface;
    DiscoverUPnP discoverUPnP;
    /// The shared PCP/NAT-PMP provider; empty when none can be built.
    ProviderFactory makePCP;
    /// A new UPnP adapter of one plan; empty when none can be built.
    UPnPAdapterFactory makeUPnP;
    /// The shared system NAT provider; empty when none can be built.
    ProviderFactory makeSystem;
    /// The continuous clock of the rechecks.
    runtime::Clock clock;
    /// Where the forwarder and the rechecks run.
    runtime::asio::any_io_executor executor;

    /// The system's: snapshots settled for 0.5 s, a 2 s capability probe,
    /// the kernel's stable IPv6 address and interfaces, and UPnP discovery by
    /// link approval, SSDP and a mapper (1800 s leases, none permanent, 5 s
    /// exchanges) kept only when the gateway is the router itself. No system
    /// NAT provider: Linux has no such service.
    static FollowEnvironment live(runtime::asio::any_io_executor executor = traversalExecutor());

    /// `discover`, giving only a mapper whose control endpoint is the router's
    /// own address: a gateway elsewhere on the link is never used.
    static DiscoverUPnP routerItself(DiscoverUPnP discover);
};

}  // namespace vantely
