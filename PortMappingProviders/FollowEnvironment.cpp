#include "PortMappingProviders/FollowEnvironment.hpp"

#include <chrono>
#include <utility>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "PortMappingNetwork/IPv6AddressReader.hpp"
#include "PortMappingNetwork/RouteSnapshotReader.hpp"
#include "PortMappingProviders/PCPAdapter.hpp"
#include "PortMappingProviders/PCPClientPool.hpp"
#include "PortMappingProviders/UPnPAdapter.hpp"
#include "UPnPProvider/IGDDiscovery.hpp"
#include "UPnPProvider/LinkApproval.hpp"
#include "UPnPProvider/UPnPMapper.hpp"

namespace vantely {

namespace {

using namespace std::chrono_literals;

/// Snapshots settle this long after the last change of a burst.
constexpr runtime::Clock::duration followSettle = 500ms;
/// A capability probe gives up after this long.
constexpr runtime::Clock::duration followProbeTimeout = 2s;
/// What the UPnP mapper asks for: half-hour leases, renewed by the keeper, never permanent ones.
constexpr UPnPMappingPolicy followUPnPPolicy{1800, false};
/// How often a held UPnP mapping is read back, and the least time between two gateway searches.
constexpr runtime::Clock::duration followUPnPVerification = 60s;
constexpr runtime::Clock::duration followUPnPRediscovery = 60s;
/// The UPnP mapper's HTTP timeout.
constexpr runtime::Clock::duration followUPnPTimeout = 5s;

runtime::asio::awaitable<std::optional<UPnPMapperFunctions>> followDiscoverGateway(RouteSnapshotReader routes,
                                                                                   runtime::Clock clock,
                                                                                   Router router) {
    std::optional<ApprovedLink> link;
    try {
        auto approving = LinkApproval::approve(router, LinkReaders::system(routes));
        link.emplace(co_await std::move(approving));
    } catch (const LinkApprovalFailure&) {
        co_return std::nullopt;
    }
    const IGDDiscovery discovery(*link, clock);
    std::optional<IGDDiscoveryReport> report;
    try {
        auto running = discovery.run();
        report.emplace(co_await std::move(running));
    } catch (const SSDPSearchFailure&) {
        co_return std::nullopt;
    }
    if (!report->gateway) co_return std::nullopt;
    co_return UPnPMapperFunctions::live(
        UPnPMapper(*report->gateway, *link, followUPnPPolicy, followUPnPTimeout, clock));
}

}  // namespace

FollowEnvironment::DiscoverUPnP FollowEnvironment::routerItself(DiscoverUPnP discover) {
    return [discover =
                std::move(discover)](Router router) -> runtime::asio::awaitable<std::optional<UPnPMapperFunctions>> {
        auto discovering = discover(router);
        std::optional<UPnPMapperFunctions> mapper = co_await std::move(discovering);
        if (mapper && mapper->identity.control.address() != router.address) co_return std::nullopt;
        co_return mapper;
    };
}

FollowEnvironment FollowEnvironment::live(runtime::asio::any_io_executor executor) {
    const auto clock = runtime::Clock::continuous();
    const RouteSnapshotReader routes(executor, clock);
    FollowEnvironment environment;
    environment.settledSnapshots = [routes] {
        std::shared_ptr<SettledRouteUpdates> updates = routes.updates(followSettle);
        return SnapshotUpdates([updates] { return updates->next(); });
    };
    environment.probe = [executor, clock](
                            Router router, InternetAddress client,
                            NWInterface interface) -> runtime::asio::awaitable<std::optional<RouterCapability>> {
        try {
            auto probing = probeRouter(PCPRouterClient::Environment{executor, clock}, std::move(router), client,
                                       std::move(interface), followProbeTimeout);
            RouterCapability capability = co_await std::move(probing);
            co_return capability;
        } catch (const runtime::TaskCancelled&) {
            // A cancelled plan is dropped by its caller: no result.
            co_return std::nullopt;
        }
    };
    environment.stableIPv6 = [](const std::string& name) { return StableIPv6Address::current(name); };
    // The reader's coroutine keeps a reference to its argument: the lambda's frame holds it.
    environment.systemInterface =
        [routes](NetworkInterface interface) -> runtime::asio::awaitable<std::optional<NWInterface>> {
        auto finding = routes.systemInterface(interface);
        std::optional<NWInterface> found = co_await std::move(finding);
        co_return found;
    };
    environment.discoverUPnP = routerItself(
        [routes, clock](Router router) { return followDiscoverGateway(routes, clock, std::move(router)); });
    // One client pool for the whole run: sessions are shared per router and generation.
    environment.makePCP = [executor, clock] {
        return std::make_shared<PCPAdapter>(std::make_shared<PCPClientPool>(PCPClientPool::Environment{executor, clock},
                                                                            PCPClientPool::liveConfiguration()));
    };
    environment.makeUPnP = [executor, clock](RouterDiscovery discover) {
        return std::make_shared<UPnPAdapter>(
            followUPnPVerification, followUPnPRediscovery, std::move(discover),
            UPnPProviderEnvironment{executor, clock, [] { return std::chrono::system_clock::now(); }});
    };
    environment.clock = clock;
    environment.executor = std::move(executor);
    return environment;
}

}  // namespace vantely
