#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Net/TransportEndpoint.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/Routes/DirectDiscoveryRecording.hpp"
#include "VantelyAccessClient/Routes/DirectRouteResolver.hpp"
#include "VantelyAccessClient/Routes/DirectRouteStage.hpp"
#include "VantelyAccessClient/Routes/GatewayRouteRace.hpp"
#include "VantelyAccessClient/Routes/InternetPeerNetworking.hpp"
#include "VantelyAccessClient/Routes/InternetSelectionHandler.hpp"
#include "VantelyAccessClient/Routes/RelayControllerRoute.hpp"
#include "VantelyAccessClient/Transport/GatewayPathObservation.hpp"

// The part of a connect plan that does not depend on who is dialling: the
// relay route, the direct stage over the relay's allocation, the local
// road, their race, and the one stream and start that hold them all. The
// paired and the guest plan differ only in how a connection is prepared.

namespace vantely::internet_plan {

/// Where one of the plan's TLS clients dials, what it does when it closes,
/// and which network paths it takes.
struct Dial {
    std::function<runtime::asio::awaitable<net::TransportEndpoint>()> endpoint;
    std::function<void()> onClose;
    PeerTLSConnection::PathFilter acceptsPath;
};

/// A prepared connection: its stream, and the start that proves the host on it.
template <class Identity>
struct Connection {
    GatewayByteStream stream;
    std::function<runtime::asio::awaitable<Identity>()> start;
};

template <class Identity>
struct Roads {
    /// The relay route's request (its `now` and session are filled here).
    RelayControllerRouteRequest relay;
    /// The connection of a relay or direct dial; may throw.
    std::function<Connection<Identity>(Dial)> connect;
    /// The local network's connection; may throw.
    std::function<Connection<Identity>()> local;
};

/// Every path is fine for the relay and the local road.
bool acceptsEveryPath(const net::TransportPath& path);
/// Always dials `endpoint`.
std::function<runtime::asio::awaitable<net::TransportEndpoint>()> fixedEndpoint(net::TransportEndpoint endpoint);
/// Starts the relay tunnel; the caller's cancellation closes its carriage only.
runtime::asio::awaitable<net::TransportEndpoint> relayEndpoint(std::shared_ptr<RelayControllerRoute> relay);
/// The allocation's direct offer, checked by `resolver`.
runtime::asio::awaitable<DirectRouteResolution> resolveOffer(std::shared_ptr<RelayControllerRoute> relay,
                                                            DirectRouteResolver resolver);
/// The race's stream for the caller: chunked receive and send, and a close
/// that goes through the path observation, which also answers the path.
GatewayByteStream observedStream(GatewayByteStream race, std::shared_ptr<GatewayPathObservation> observation);

template <class Identity>
runtime::asio::awaitable<typename RouteAttempt<Identity>::Result> proveAs(
    std::function<runtime::asio::awaitable<Identity>()> start, InternetRouteSelection selection) {
    auto proving = start();
    Identity identity = co_await std::move(proving);
    co_return typename RouteAttempt<Identity>::Result{std::move(identity), std::move(selection)};
}

template <class Identity>
RouteAttempt<Identity> attemptOver(Connection<Identity> connection, RouteAttemptDiagnostics::Transport transport,
                                   InternetRouteSelection selection,
                                   std::optional<runtime::ContinuousClock::duration> timeout) {
    RouteAttempt<Identity> attempt;
    attempt.stream = std::move(connection.stream);
    attempt.transport = transport;
    attempt.timeout = timeout;
    attempt.start = [start = std::move(connection.start), selection = std::move(selection)] {
        return proveAs<Identity>(start, selection);
    };
    return attempt;
}

template <class Identity>
runtime::asio::awaitable<Identity> runRace(std::shared_ptr<GatewayRouteRace<Identity>> race) {
    auto token = co_await runtime::currentCancellation();
    auto closing = token.onCancel([race] { race->close(); });
    auto running = race->run();
    Identity identity = co_await std::move(running);
    co_return identity;
}

/// The relay's stage as the direct contender, its dials prepared by `connect`.
template <class Identity>
std::shared_ptr<DirectRouteStage<Identity>> directStage(const Roads<Identity>& roads,
                                                        const std::shared_ptr<RelayControllerRoute>& relay,
                                                        const InternetRouteEnvironment& environment) {
    DirectRouteResolver resolver{roads.relay.transport, roads.relay.route, roads.relay.host, roads.relay.signer,
                                 std::nullopt,          environment.now,   recordDirectDiscovery};
    typename DirectRouteStage<Identity>::Dependencies dependencies;
    dependencies.resolve = [relay, resolver] { return resolveOffer(relay, resolver); };
    dependencies.route = roads.relay.route;
    dependencies.now = environment.now;
    dependencies.policy = roads.relay.tcpPolicy;
    dependencies.budget = roads.relay.tcpBudget;
    dependencies.record = environment.record;
    dependencies.prepare = [connect = roads.connect](const DirectDial& dial) {
        auto connection = connect(Dial{fixedEndpoint(dial.endpoint), [] {}, dial.acceptsPath});
        return typename DirectRouteStage<Identity>::Candidate{std::move(connection.stream),
                                                              std::move(connection.start)};
    };
    dependencies.clock = environment.clock;
    return DirectRouteStage<Identity>::create(std::move(dependencies));
}

/// Builds the plan; opens nothing and starts no task. Throws what `connect`
/// or `local` throws, releasing everything made so far.
template <class Identity>
Connection<Identity> assemble(Roads<Identity> roads, bool includesLocalNetwork, InternetPeerNetworking::OnPath onPath,
                              InternetRouteEnvironment environment) {
    if (!environment.now) environment.now = runtime::wallSeconds;
    if (!environment.budget) environment.budget = DirectAttemptBudget::shared();
    roads.relay.now = environment.now();
    roads.relay.tcpPolicy = environment.policy;
    roads.relay.tcpBudget = environment.budget;
    roads.relay.sessionID = UUID::random();
    const bool direct = roads.relay.transport.testPolicy.directTCP;
    auto relay = environment.relayRoutes(roads.relay);

    std::vector<RouteAttempt<Identity>> attempts;
    auto tunnel = roads.connect(Dial{[relay] { return relayEndpoint(relay); }, [relay] { relay->closeCarriage(); },
                                     acceptsEveryPath});
    attempts.push_back(attemptOver(std::move(tunnel), RouteAttemptDiagnostics::Transport::adaptive,
                                   {InternetRouteSelection::Relay{}}, std::nullopt));
    if (direct) attempts.push_back(directStage(roads, relay, environment)->attempt());
    if (direct && includesLocalNetwork)
        attempts.push_back(attemptOver(roads.local(), RouteAttemptDiagnostics::Transport::localTCP,
                                       {InternetRouteSelection::LocalNetwork{}}, environment.localNetworkLimit));

    auto observation = std::make_shared<GatewayPathObservation>();
    auto race = GatewayRouteRace<Identity>::create(
        std::move(attempts), makeInternetSelectionHandler(relay, observation, std::move(onPath)),
        [relay] { relay->close(); }, {environment.clock, environment.record});
    return Connection<Identity>{observedStream(race->stream(), std::move(observation)),
                                [race] { return runRace<Identity>(race); }};
}

}  // namespace vantely::internet_plan
