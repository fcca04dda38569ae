/*
 * Builds the callables and the adapter around one shared `RoutingFakeListener`, so whatever a
 * wrapper does shows in its counters and applied updates. Routing reads the bound sockets through
 * the adapter, sends route updates that must pass their own gate, and registers an observer that
 * `closeByItself` later calls. The mutex covers the applied updates and the observer, and the
 * counters are atomic. The sockets, start failure and cleanup result are plain fields, to be set
 * before the work that reads them runs.
 */
#pragma once

// What the listener routing tests share: a stand-in for the listener being
// routed (it counts what routing does to it and keeps the route updates its
// consumer applied), its adapter, and the sockets and service states the
// tests declare and script.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Records/TemporarySharingCleanup.hpp"
#include "VantelyLinkMappingProtocol/MappingStateSnapshot.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerMappingAdapter.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerMappingError.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteGate.hpp"

namespace vantely::testing {

using RoutingStatus = ListenerRoutingState::Status;
using RoutingPhase = ListenerMapping::Phase;

// Used by both the declared sockets and the scripted service state, which have to agree on the
// port.
constexpr std::uint16_t routingWorkerPort = 50000;

inline MappingDemandSpec routingDemand(std::uint16_t port, MappingFamily family = MappingFamily::ipv4) {
    // The id is random, so two calls with the same port give different demands; keep the returned
    // value if a test must refer to it again.
    return MappingDemandSpec{UUID::random(), MappingTransport::tcp, port, family};
}

inline std::vector<MappingDemandSpec> routingWorkerSockets() {
    return {routingDemand(routingWorkerPort), routingDemand(routingWorkerPort, MappingFamily::ipv6)};
}

inline MappingEndpoint routingEndpoint() {
    return MappingEndpoint{MappingProviderKind::pcp, "198.20.0.7", 41000, 600, {}};
}

/// A following service on an eligible network with `phase` for the worker
/// listener's IPv4 socket.
inline MappingStateSnapshot routingService(const UUID& instance, RoutingPhase::Value phase) {
    MappingStateSnapshot snapshot;
    snapshot.instance = instance;
    snapshot.service = MappingStateSnapshot::Service::following;
    snapshot.network = NetworkCondition{NetworkCondition::Eligible{}};
    // The entry names its listener by transport, port and family and carries no demand id. The
    // IPv6 socket from `routingWorkerSockets` therefore has no entry here.
    snapshot.listeners = {ListenerMapping{{MappingTransport::tcp, routingWorkerPort, MappingFamily::ipv4},
                                          RoutingPhase{std::move(phase)}}};
    return snapshot;
}

/// The listener being routed: counts what routing does to it.
struct RoutingFakeListener {
    std::vector<MappingDemandSpec> sockets;
    // Null lets the start succeed; otherwise each start rethrows it.
    std::exception_ptr startFailure;
    // Returned only by the stop from `routingTemporaryStopOf`; the plain stop has no result.
    TemporarySharingCleanup stopCleanup = TemporarySharingCleanup::complete;
    std::atomic<int> starts{0};
    std::atomic<int> closes{0};
    std::atomic<int> stops{0};
    // Guards `closureObserver` and `delivered`.
    std::mutex mutex;
    std::function<void()> closureObserver;
    std::vector<ListenerRouteUpdate> delivered;

    /// What the listener's consumer applied: only updates still current at delivery.
    std::vector<ListenerRoutingState> states() {
        std::lock_guard lock(mutex);
        std::vector<ListenerRoutingState> states;
        for (const auto& update : delivered) states.push_back(update.state);
        return states;
    }
    std::vector<std::uint64_t> revisions() {
        std::lock_guard lock(mutex);
        std::vector<std::uint64_t> revisions;
        for (const auto& update : delivered) revisions.push_back(update.revision);
        return revisions;
    }
    std::optional<RoutingStatus> lastStatus() {
        // `states` takes the lock itself, and the mutex is not recursive, so it must not be held
        // here.
        auto all = states();
        if (all.empty()) return std::nullopt;
        return all.back().status;
    }
    bool sawStatus(RoutingStatus status) {
        // Searches the whole history, so a status that was later replaced still counts.
        for (const auto& state : states())
            if (state.status == status) return true;
        return false;
    }
    void closeByItself() {
        std::function<void()> observer;
        {
            std::lock_guard lock(mutex);
            // Copied under the lock and called after it is released, so the observer may cause a
            // route update, which takes the same mutex, without deadlocking.
            observer = closureObserver;
        }
        // Counted first, so the observer already sees the close.
        ++closes;
        if (observer) observer();
    }
};

inline ListenerMappingAdapter routingAdapter(const std::shared_ptr<RoutingFakeListener>& listener) {
    return ListenerMappingAdapter{
        .boundSockets = [listener] { return listener->sockets; },
        .replaceRoutes =
            [listener](const ListenerRouteUpdate& update) {
                // An update the gate no longer holds current is dropped and leaves no record. The
                // listener's mutex is taken inside the gate's callback, so the order is gate
                // first, then mutex.
                update.gate->ifCurrent(update, [&] {
                    std::lock_guard lock(listener->mutex);
                    listener->delivered.push_back(update);
                });
            },
        .observeClosure =
            [listener](std::function<void()> observer) {
                std::lock_guard lock(listener->mutex);
                // Holds one observer; a later registration replaces the earlier one.
                listener->closureObserver = std::move(observer);
            },
    };
}

inline std::function<runtime::asio::awaitable<void>()> routingStartOf(std::shared_ptr<RoutingFakeListener> listener) {
    return [listener]() -> runtime::asio::awaitable<void> {
        // The body runs when the awaitable is awaited, not when the function is called. Counting
        // before the throw makes a failed start show up as a start too.
        ++listener->starts;
        if (listener->startFailure) std::rethrow_exception(listener->startFailure);
        co_return;
    };
}

inline std::function<runtime::asio::awaitable<void>()> routingStopOf(std::shared_ptr<RoutingFakeListener> listener) {
    return [listener]() -> runtime::asio::awaitable<void> {
        ++listener->stops;
        co_return;
    };
}

inline std::function<runtime::asio::awaitable<TemporarySharingCleanup>()> routingTemporaryStopOf(
    std::shared_ptr<RoutingFakeListener> listener) {
    return [listener]() -> runtime::asio::awaitable<TemporarySharingCleanup> {
        ++listener->stops;
        // Read when the stop runs, so a test may still change it after the route has been wrapped.
        co_return listener->stopCleanup;
    };
}

inline std::optional<ListenerMappingError> routingFailureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const ListenerMappingFailure& failure) {
        // Other exception types pass through and fail the test; a body that returns normally gives
        // no value.
        return failure.code();
    }
    return std::nullopt;
}

}  // namespace vantely::testing
