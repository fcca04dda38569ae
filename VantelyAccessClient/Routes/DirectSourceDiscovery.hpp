#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSourceObservationDiagnostics.hpp"
#include "VantelyAccessClient/Routes/DirectRoutePublication.hpp"
#include "VantelyAccessClient/Routes/DirectSourcePlan.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"

// Which public source address and port the host's outgoing connections show,
// per local address it can send from: rounds of up to four observation
// connections at once, at most one round per 15 seconds per plan set, the
// observations of the latest valid round kept. A path change or a new plan
// set invalidates what was observed; results of a superseded round are
// dropped. The host's control connection owns one and decides when a round
// is due.

namespace vantely {

class DirectSourceDiscovery {
public:
    static constexpr std::size_t largestPlanCount = 4;
    static constexpr auto roundSpacing = std::chrono::seconds(15);

    /// One observation connection from a local address reporting the ports.
    using Observe = std::function<runtime::asio::awaitable<DirectSourceObservation>(std::string localAddress,
                                                                                    std::vector<std::uint16_t> ports)>;
    /// Starts watching the network path, calling the handler on every path
    /// update; returns what stops watching.
    using PathWatch = std::function<std::function<void()>(std::function<void()> onPathUpdate)>;

    /// What the owner reads, under the discovery's lock.
    struct State {
        bool closed = false;
        std::uint64_t generation = 0;
        std::vector<DirectSourcePlan> plans;
        std::vector<DirectSourceObservation> observations;
        std::vector<NetworkBenchmarkSourceObservationDiagnostics> diagnostics;
        std::optional<runtime::ContinuousInstant> attempted;
        bool inFlight = false;
    };

    /// `watch` defaults to the platform's path monitor, which reports the
    /// current path at once and then every change.
    explicit DirectSourceDiscovery(runtime::Clock clock = runtime::Clock::continuous(), PathWatch watch = nullptr);
    /// Stops watching.
    ~DirectSourceDiscovery();
    DirectSourceDiscovery(const DirectSourceDiscovery&) = delete;
    DirectSourceDiscovery& operator=(const DirectSourceDiscovery&) = delete;

    /// Watches the path: every update drops what was observed and calls
    /// `onChange` (the owner schedules a round), even once the discovery is
    /// gone. Only the first start watches; after close it does nothing.
    void start(std::function<void()> onChange);
    /// One round over the first four plans; true when its results were stored
    /// and the previous or the new observation list is non-empty. False when
    /// refused (closed), skipped (same plans within 15 s) or discarded (a
    /// path or plan change, close or cancellation during the round).
    runtime::asio::awaitable<bool> refresh(std::vector<DirectSourcePlan> plans, Observe observe);
    /// Idempotent.
    void close();
    State snapshot() const;

    /// Up to four plans: IPv6 hosts of the explicit candidates (each with its
    /// ports) interleaved with the local IPv4 addresses (each with the mapped
    /// ports, only when there are any).
    static std::vector<DirectSourcePlan> plans(const DirectRoutePublication& publication,
                                               const std::vector<TraversalEndpoint>& localAddresses);

private:
    /// Whether the path is watched, and how to stop watching it.
    struct Watching {
        bool started = false;
        bool closed = false;
        std::function<void()> stop;
    };

    runtime::Clock clock_;
    PathWatch watch_;
    runtime::LockedState<Watching> watching_;
    /// Shared with the path handler, which holds it weakly: an update after
    /// the discovery is gone changes nothing.
    std::shared_ptr<runtime::LockedState<State>> state_;
};

}  // namespace vantely
