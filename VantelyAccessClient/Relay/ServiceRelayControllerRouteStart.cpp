/*
 * Brings a relay carriage up in stages: the allocation, a reattachment with its first socket, the
 * tunnel over that socket, the relay join, an optional direct TCP search, and the loopback bridge
 * whose endpoint is the result. Objects are put into the shared state before the waits that use
 * them, so a close from elsewhere can end them mid-start. Every wait may therefore return to a
 * closed route, which is why storing can be refused. Cancellation and failure are handled in one
 * place around the build.
 */
#include <exception>
#include <utility>

#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Relay/RelayTunnelConfiguration.hpp"
#include "VantelyAccessClient/Relay/ServiceRelayControllerRoutePrivate.hpp"
#include "VantelyAccessClient/Routes/DirectRouteDiscovery.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

void recordTunnelStarted(const TransportTestPolicy& policy) {
    AccessDiagnosticEvent::Details details;
    details.testPolicy = policy;
    AccessDiagnostics::record(AccessDiagnosticEvent::make(UUID::random(), AccessDiagnosticEvent::Stage::relayTunnel,
                                                          AccessDiagnosticEvent::Outcome::started, nullptr,
                                                          std::move(details)));
}

}  // namespace

asio::awaitable<net::HostPortEndpoint> ServiceRelayControllerRoute::Core::start(bool carriageOnlyOnFailure) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    // Route racing cancels the task of a start it no longer needs: that ends
    // the carriage at once, whatever the start is waiting for.
    auto cancelling = token.onCancel([route = weak_from_this(), carriageOnlyOnFailure] {
        // Held weakly, so a registered callback does not keep the route's state alive.
        if (auto alive = route.lock()) alive->close(carriageOnlyOnFailure);
    });
    // A handler cannot co_await and the cleanup reads better outside it, so the error is carried
    // out of the try and dealt with once the cancellation callback is gone.
    std::exception_ptr failure;
    std::optional<net::HostPortEndpoint> endpoint;
    try {
        endpoint = co_await buildCarriage();
    } catch (...) {
        failure = std::current_exception();
    }
    // Dropped before the outcome is handled, so that a cancellation arriving after a successful
    // build does not close the carriage being handed over.
    cancelling.reset();
    if (failure) {
        close(carriageOnlyOnFailure);
        // The close a cancellation makes fails whatever the start waited for,
        // often before the cancellation itself reaches the wait: the start
        // was cancelled all the same.
        if (token.isCancelled()) runtime::throwTaskCancellation();
        std::rethrow_exception(failure);
    }
    co_return std::move(*endpoint);
}

asio::awaitable<net::HostPortEndpoint> ServiceRelayControllerRoute::Core::buildCarriage() {
    co_await runtime::throwIfCancelled();
    // Test and set share one lock, so of two concurrent starts just one goes on. The flag is not
    // cleared on failure here: a later start is refused even if this one fails.
    bool refused = state.withLock([](State& current) {
        if (current.closed || current.carriageClosed || current.started) return true;
        current.started = true;
        return false;
    });
    if (refused) throw PeerTLSFailure(PeerTLSError::closed);

    RelayAllocation granted = co_await allocation();
    RelayWebSocketOptions socketOptions{options.executor, options.clock, options.wallSeconds,
                                        options.serviceHostName};
    auto reattachment =
        std::make_shared<RelayReattachment>(granted, request.signer, request.transport, std::move(socketOptions));
    auto wire = reattachment->initial;
    auto tunnel = makeTunnel(granted, reattachment);
    recordTunnelStarted(request.transport.testPolicy);
    // Stored before the join, so that a close during the waits below reaches these objects. When
    // refused, the state holds none of them and they must be closed here; the reattachment's close
    // covers the wire, its current socket.
    if (!keep(Carriage{wire, reattachment, tunnel, nullptr})) {
        reattachment->close();
        tunnel->close();
        throw PeerTLSFailure(PeerTLSError::closed);
    }

    co_await wire->join(granted, request.signer, false);
    OpaqueRelayStream stream = co_await tunnel->start();
    // Runs beside the start, which does not wait for a direct carrier to be found.
    searchDirectTCP(*tunnel, granted);

    LoopbackChannelOptions bridgeOptions;
    bridgeOptions.clock = options.clock;
    bridgeOptions.executor = options.executor;
    auto bridge = RelayLoopbackListener::create(std::move(stream), std::move(bridgeOptions));
    // The null members leave the stored wire, reattachment and tunnel untouched. On refusal those
    // were already within reach of the close, so just the new bridge is left to end.
    if (!keep(Carriage{nullptr, nullptr, nullptr, bridge})) {
        bridge->close();
        throw PeerTLSFailure(PeerTLSError::closed);
    }
    net::HostPortEndpoint endpoint = co_await bridge->start();
    co_return endpoint;
}

// The tunnel's configuration holds the reattachment strongly, to obtain a new socket after a loss,
// while path reports hold the route's state weakly: that state owns the tunnel, and a strong
// reference back would form a cycle.
std::shared_ptr<AdaptivePeerTunnel> ServiceRelayControllerRoute::Core::makeTunnel(
    const RelayAllocation& allocation, const std::shared_ptr<RelayReattachment>& reattachment) {
    auto configuration = relayTunnelConfiguration(request.transport.traversalConfiguration,
                                                  request.transport.testPolicy, allocation,
                                                  [reattachment] { return reattachHolding(reattachment); });
    // The wire's own stream: its close says 1001, as for every replaced socket.
    return AdaptivePeerTunnel::create(
        reattachment->initial->stream(), allocation.sessionID, RelayRole::controller, request.signer, request.host,
        std::move(configuration),
        [route = weak_from_this()](const PeerCarriagePath& path) {
            if (auto alive = route.lock()) alive->report(path);
        },
        TraversalSession::Environment{options.executor, options.clock});
}

void ServiceRelayControllerRoute::Core::searchDirectTCP(const AdaptivePeerTunnel& tunnel,
                                                        const RelayAllocation& allocation) const {
    // Direct TCP carriers attach by the session's carrier epochs.
    if (allocation.carrierVersion != 1 || !request.transport.testPolicy.directTCP || !request.tcpIdentity) return;
    DirectRouteResolver resolver{request.transport,   request.route,         request.host,
                                 request.signer,      allocation.sessionID,  options.wallSeconds,
                                 [](const DirectRouteDiscoveryDiagnostics&) {}};
    // Captured by value because the search outlives this call and its references. The lambda is no
    // coroutine itself: discoverDirectRoutes takes its parameters by value, so the running search
    // does not depend on the captures.
    tunnel.spawnOverSession([resolver = std::move(resolver), allocation, identity = request.tcpIdentity,
                             network = request.tcpPolicy,
                             budget = request.tcpBudget](std::shared_ptr<TraversalSession> session) {
        return discoverDirectRoutes(std::move(session), resolver, allocation, identity, network, budget);
    });
}

// Merges the non-null members into the stored carriage. The closed flags are read under the same
// lock as the store, so nothing is added once either is set; on false the caller still owns what
// it made and must close it.
bool ServiceRelayControllerRoute::Core::keep(Carriage carriage) {
    return state.withLock([&carriage](State& current) {
        if (current.closed || current.carriageClosed) return false;
        if (carriage.wire) current.carriage.wire = std::move(carriage.wire);
        if (carriage.reattachment) current.carriage.reattachment = std::move(carriage.reattachment);
        if (carriage.tunnel) current.carriage.tunnel = std::move(carriage.tunnel);
        if (carriage.bridge) current.carriage.bridge = std::move(carriage.bridge);
        return true;
    });
}

}  // namespace vantely
