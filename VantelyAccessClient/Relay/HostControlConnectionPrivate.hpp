#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Net/HTTP/WebSocketConnection.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/CancellationToken.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Relay/HostControlConnection.hpp"
#include "VantelyAccessClient/Relay/HostControlConnectionEvent.hpp"

// The state a control connection shares between its handshake, its loops and
// the tasks and threads that close it. Only for HostControlConnection*.cpp.

namespace vantely {

struct HostControlConnection::Private {
    /// Set once each; `closed` makes every operation refuse.
    struct Lifecycle {
        bool closed = false;
        bool started = false;
        bool running = false;
    };

    /// What the accepted `ready` granted.
    struct Registration {
        std::optional<std::string> observation;
        bool ipv6 = false;
        bool additionalSources = false;
        bool carriers = false;
        std::optional<runtime::ContinuousInstant> expires;
    };

    Private(URL url, SignedPairing<RendezvousRequest> request, UUID leaseID, PairingSigner signer,
            SourcePlans sourcePlans, ObserveSource observeSource, HostCandidateSource candidates,
            HostControlOptions options);

    /// Challenge, registration and `ready`; closes nothing itself.
    runtime::asio::awaitable<void> handshake(runtime::CancellationToken token);
    /// The four loops of a run, the first to end ending the others.
    runtime::asio::awaitable<void> runLoops(OnOffer onOffer);

    bool isClosed() const;
    Registration registered() const;
    /// Closes once: the socket with 1001, the discovery, both streams.
    void close();
    /// Queues an event; one the full queue drops closes the connection.
    void post(host_control_events::Event event);
    /// The same, for tasks that hold the connection weakly.
    static void postTo(const std::weak_ptr<HostControlConnection>& connection, host_control_events::Event event);

    /// The one sending rule for everything the host sends as JSON.
    runtime::asio::awaitable<void> sendCanonical(std::function<Bytes()> encode);
    /// The message received next; one over the read limit fails with `tooLarge`.
    runtime::asio::awaitable<net::http::WebSocketMessage> receive(PairingError tooLarge);

    std::vector<DirectSourcePlan> pendingPlans() const;
    std::vector<DirectRouteCandidate> candidatesNow() const;
    runtime::asio::awaitable<DirectSourceObservation> observe(DirectSourcePlan plan) const;

    const URL url;
    const SignedPairing<RendezvousRequest> request;
    const UUID leaseID;
    const PairingSigner signer;
    const SourcePlans sourcePlans;
    const ObserveSource observeSource;
    const HostCandidateSource candidates;
    const HostControlOptions options;
    std::weak_ptr<HostControlConnection> self;

    std::shared_ptr<net::http::WebSocketConnection> socket;
    runtime::AsyncStream<host_control_events::Event> events{
        runtime::BufferingPolicy::bufferingOldest(eventBufferLimit)};
    /// Wakes the source refresh loop; signals coalesce.
    runtime::AsyncStream<std::monostate> sourceRefresh{runtime::BufferingPolicy::bufferingNewest(1)};
    DirectSourceDiscovery sourceDiscovery;
    runtime::LockedState<Lifecycle> lifecycle;
    runtime::LockedState<Registration> registration;
    /// Resumed by the first acknowledged heartbeat; failed by close().
    runtime::Completion<void> presence;
};

}  // namespace vantely
