#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <variant>

#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Relay/RelayLoopbackListener.hpp"
#include "VantelyAccessClient/Relay/RelayReattachment.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocket.hpp"
#include "VantelyAccessClient/Relay/ServiceRelayControllerRoute.hpp"
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"

// The state of a controller's relay route, shared by the route and the
// tasks it starts. The route closes it when it goes, so nothing the tasks
// hold outlives the route's intent; the tunnel's path reports and the
// allocation's watchdog hold it weakly.

namespace vantely {

/// The one allocation request of a route and what came of it, read by every waiter.
struct RelayAllocationRequestTask {
    runtime::Task<void> task;
    runtime::LockedState<std::variant<std::monostate, RelayAllocation, std::exception_ptr>> outcome;
};

struct ServiceRelayControllerRoute::Core : std::enable_shared_from_this<Core> {
    struct Carriage {
        std::shared_ptr<RelayWebSocket> wire;
        std::shared_ptr<RelayReattachment> reattachment;
        std::shared_ptr<AdaptivePeerTunnel> tunnel;
        std::shared_ptr<RelayLoopbackListener> bridge;

        /// Bridge, wire (1001), tunnel, then the reattachment (1000 for a
        /// socket still current, which the wire's earlier close overrides).
        void close() const;
    };

    struct State {
        bool closed = false;
        bool started = false;
        bool carriageClosed = false;
        Carriage carriage;
        PeerCarriagePath path{PeerCarriagePath::Relay{}};
        CarriagePathObserver pathObserver;
        /// Set before the connect goes out: from then on the session may exist
        /// at the service, so closing gives it back.
        bool connectSent = false;
        std::shared_ptr<RelayAllocationRequestTask> allocation;
    };

    Core(RelayControllerRouteRequest request, ServiceRelayRouteOptions options);

    runtime::asio::awaitable<RelayAllocation> allocation();
    runtime::asio::awaitable<net::HostPortEndpoint> start(bool carriageOnlyOnFailure);
    void closeCarriage();
    void close();
    void close(bool carriageOnly) { carriageOnly ? closeCarriage() : close(); }
    std::optional<PeerCarriagePath> observe(CarriagePathObserver observer);
    void report(const PeerCarriagePath& path);

    /// The allocation task's body: the request under its 20 s watchdog.
    static runtime::asio::awaitable<void> runAllocation(std::shared_ptr<Core> core,
                                                        std::shared_ptr<RelayAllocationRequestTask> request);
    runtime::asio::awaitable<RelayAllocation> requestAllocation();
    /// start() before its failure handling.
    runtime::asio::awaitable<net::HostPortEndpoint> buildCarriage();
    std::shared_ptr<AdaptivePeerTunnel> makeTunnel(const RelayAllocation& allocation,
                                                   const std::shared_ptr<RelayReattachment>& reattachment);
    void searchDirectTCP(const AdaptivePeerTunnel& tunnel, const RelayAllocation& allocation) const;
    /// Stores the carriage unless the route or its carriage closed meanwhile.
    bool keep(Carriage carriage);

    const RelayControllerRouteRequest request;
    const ServiceRelayRouteOptions options;
    runtime::LockedState<State> state;
};

}  // namespace vantely
