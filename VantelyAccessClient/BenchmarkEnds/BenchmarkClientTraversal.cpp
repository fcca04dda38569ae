/*
 * Opens the peer channel for a benchmark test that runs through a relay controller route. The
 * link's invitation supplies the access route and the host, and the client's transport is adapted
 * to the tested path. Starting the route yields an endpoint, which the client then dials for the
 * TLS handshake. The route's closing is registered with the test's resources, so closing those
 * ends the route as well.
 */
#include <utility>

#include "Platform/Runtime/CancellationToken.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkTraversalConfiguration.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientRouteSetUp.hpp"
#include "VantelyAccessClient/Relay/ServiceRelayControllerRoute.hpp"

namespace vantely {

AccessRoute benchmarkClientAccessRoute(const NetworkBenchmarkClient& client) {
    const TemporaryInvitation& invitation = client.link().invitation().invitation.payload;
    return AccessRoute{AccessRoute::Temporary{invitation.id, invitation.host.id}};
}

std::function<std::int64_t()> benchmarkClientWallSeconds(const NetworkBenchmarkClient& client) {
    // Copies the clock function, so the returned function stays usable without the client.
    // Fractions are cut off: 12.9 s since the epoch reads as 12.
    return [now = client.clocks().now] {
        return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    };
}

runtime::asio::awaitable<std::shared_ptr<PeerTLSConnection>> openBenchmarkClientTraversalChannel(
    const NetworkBenchmarkClient& client, BenchmarkClientTest& test, NetworkBenchmarkLink::ControllerIdentity identity,
    std::shared_ptr<BenchmarkResources> resources) {
    test.enter("tunnel-setup");
    // A copy, so adapting the traversal configuration to this path leaves the client's transport
    // as it was for later tests.
    RendezvousTransport transport = client.transport();
    transport.traversalConfiguration = benchmarkConfiguration(transport.traversalConfiguration, test.path);

    const std::function<std::int64_t()> wallSeconds = benchmarkClientWallSeconds(client);
    RelayControllerRouteRequest request{.route = benchmarkClientAccessRoute(client),
                                        .host = client.link().invitation().invitation.payload.host,
                                        .signer = identity.signer,
                                        .transport = std::move(transport),
                                        .now = wallSeconds(),
                                        .tcpPolicy = DirectNetworkPolicy::system(),
                                        .tcpBudget = DirectAttemptBudget::shared(),
                                        .sessionID = UUID::random()};
    // Only the adaptive tunnel may add direct TCP carriers, and they
    // authenticate as the path's controller.
    if (test.path == NetworkBenchmarkPath::adaptive)
        request.tcpIdentity = [tls = identity.tls]() -> runtime::asio::awaitable<PeerTLSIdentity> { co_return tls; };
    std::shared_ptr<ServiceRelayControllerRoute> route = ServiceRelayControllerRoute::create(
        std::move(request), {.clock = client.clocks().clock, .wallSeconds = wallSeconds});
    // Registered before the start, so a deadline or a closing client can also end a route that is
    // still starting; if the resources are already closed, the route is closed right here.
    resources->registerClose([route] { route->close(); });
    test.routeSnapshot = [route] { return route->benchmarkSnapshot(); };

    net::HostPortEndpoint endpoint;
    {
        // Until the start has finished, cancelling the caller closes the route directly.
        auto caller = co_await runtime::currentCancellation();
        auto closing = caller.onCancel([route] { route->close(); });
        auto starting = route->start(false);
        endpoint = co_await std::move(starting);
    }
    // Taken once the route has started but before the peer handshake, so the result keeps this
    // snapshot even when authentication fails.
    auto snapshotting = route->benchmarkSnapshot();
    test.result.localBefore = co_await std::move(snapshotting);

    test.enter("peer-authentication");
    auto opening = client.openPeerChannel(std::move(endpoint), identity.tls, std::move(resources), nullptr, nullptr);
    co_return co_await std::move(opening);
}

}  // namespace vantely
