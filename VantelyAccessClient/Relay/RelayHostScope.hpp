#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkMappingDiagnostics.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSnapshot.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/Relay/HostControlConnection.hpp"
#include "VantelyAccessClient/Relay/RelayHostAvailability.hpp"
#include "VantelyAccessClient/Relay/RelayHostTunnel.hpp"
#include "VantelyAccessClient/Routes/DirectRoutePublication.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessClient/Records/PeerCarriagePath.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

// Keeps one host listener reachable through the service while the listener
// exists. The scope holds a lease on the service's control channel (one
// HostControlConnection at a time, re-opened with back-off under a fresh
// lease), publishes the host's direct TCP routes through it, and turns each
// relay offer the service forwards into a RelayHostTunnel that bridges the
// relay to the listener on loopback: at most 8 at once. A controller may then
// upgrade its tunnel with a direct stream-carrier connection to the listener,
// which the listener hands to the scope.
//
// Availability reports: `connecting` when start() begins and before every
// reconnection, `standingBy` after each registration, `unavailable` when the
// start fails (unless its caller was cancelled) or the control channel fails
// for good, and `inactive` once, last, when the scope closes. Reports and the
// owner's onFailure and tunnel observations (during close()) are called under
// the scope's recursive event lock: they may call close(), but must not wait
// on another thread that calls into the scope.
//
// Every offer is checked before anything is built: its shape and expiry, the
// controller's signed request, then the owner's `verify` (which decides
// membership, so it is required). A refused offer is recorded as a failed
// `relayTunnel` diagnostic and dropped; the control connection goes on. An
// offer refused for want of room (closed, lease replaced, 8 tunnels) has its
// allocation cancelled at the service; one whose session already runs here
// does not, since that cancel would end the live session.
//
// Closing cancels the publication job and every tunnel, withdraws the most
// recent lease once, and cancels each tunnel's allocation once. Releasing the
// last reference closes the scope. Everything the scope starts holds it weakly.

namespace vantely {

/// What tests replace.
struct RelayHostScopeOptions {
    /// Times each control connection's uptime and the back-off sleeps.
    runtime::Clock clock = runtime::Clock::continuous();
    /// The back-off's jitter factor, 0.5 to 1.5.
    std::function<double()> jitter;
    /// Given to every control connection; its wall clock is the scope's `now`.
    HostControlOptions control;

    RelayHostScopeOptions();
};

class RelayHostScope : public std::enable_shared_from_this<RelayHostScope> {
public:
    static constexpr std::size_t maximumTunnels = 8;

    using Route = std::function<runtime::asio::awaitable<AccessRoute>()>;
    /// The owner's last word on an offer (membership of the controller); throwing refuses it.
    using Verify = std::function<runtime::asio::awaitable<void>(RelayAllocation)>;
    using PathObservation = std::function<void(const UUID& sessionID, const PeerCarriagePath& path)>;

    struct Parts {
        PairingSigner signer;
        RendezvousTransport transport;
        /// The route the host is published under; asked once, by start().
        Route route;
        /// The host listener's port; absent while there is none.
        std::function<std::optional<std::uint16_t>()> port;
        /// Required: a scope without it is refused at creation.
        Verify verify;
        /// Called once when the control channel fails for good, after the scope closed.
        std::function<void()> onFailure;
        /// Wall-clock whole seconds since 1970: requests and offer expiry.
        std::function<std::int64_t()> now;
        std::function<void(RelayHostAvailability)> availability;
        /// Each tunnel's loopback port once connected, and absent when it closes.
        RelayHostTunnel::Observation tunnelObservation;
        /// Each tunnel's carriage path whenever it changes.
        PathObservation pathObservation;
        /// The direct transport switches, read each time they matter (empty: the transport's).
        std::function<TransportTestPolicy()> testPolicy;
    };

    /// Starts nothing. std::invalid_argument when `verify`, `route`, `port`
    /// or `now` is missing; the missing callbacks are taken as doing nothing.
    static std::shared_ptr<RelayHostScope> create(Parts parts, RelayHostScopeOptions options = {});
    /// Closes.
    ~RelayHostScope();
    RelayHostScope(const RelayHostScope&) = delete;
    RelayHostScope& operator=(const RelayHostScope&) = delete;

    /// Installs the listener's stream-carrier handler, which hands each such
    /// connection to acceptTCPCarrier() while the scope exists (else
    /// PeerTLSError::closed). PeerTLSError::closed, and nothing installed,
    /// once the listener started or closed or has a handler: attach first.
    void attach(PeerTLSListener& listener);
    /// Registers the first lease and starts the publication job; returns
    /// once both are done. Any failure closes the scope before it is thrown,
    /// and so does cancelling the caller. PeerTLSError::closed on a closed or
    /// started scope, or without a listener port; else the route's or the
    /// control connection's error.
    runtime::asio::awaitable<void> start();
    /// Returns once the service holds the host present, which start() does
    /// not wait for: the current control connection's first heartbeat was
    /// acknowledged (until then a controller's relay request finds no host).
    /// PeerTLSError::closed when the scope is closed or between connections,
    /// or when that connection ends first. Once.
    runtime::asio::awaitable<void> awaitPresence();
    /// Tears everything down. Idempotent, any thread.
    void close();
    /// The host's explicit direct candidates and its router's mapped TCP
    /// ports; a real change (after normalising) is one `changed` signal to
    /// the current control connection. Stored also before start().
    void updatePublication(std::vector<DirectRouteCandidate> explicitCandidates,
                           std::vector<std::uint16_t> mappedTCPPorts);
    /// What the host advertises for direct TCP now.
    NetworkBenchmarkMappingDiagnostics mappingDiagnostics() const;

    /// Attaches a controller's stream-carrier connection to the tunnel it
    /// names: PeerTLSError::closed before any byte when the scope is closed or
    /// direct TCP is off; after the challenge, the framing's or decoder's
    /// error, PairingError::unauthorized for a session without a tunnel, or
    /// the tunnel's own refusal.
    runtime::asio::awaitable<void> acceptTCPCarrier(std::shared_ptr<PeerTLSConnection> connection);
    /// The benchmark snapshot of the tunnel whose loopback connection has
    /// local port `loopbackPort`; absent when none has.
    runtime::asio::awaitable<std::optional<NetworkBenchmarkSnapshot>> benchmarkSnapshot(std::uint16_t loopbackPort);

    /// What the scope's sources share; defined in RelayHostScopePrivate.hpp.
    struct State;
    struct Control;

private:
    RelayHostScope(Parts parts, RelayHostScopeOptions options);

    void report(RelayHostAvailability availability);
    bool isClosed() const;
    void failPermanently();
    TransportTestPolicy testPolicy() const;
    runtime::asio::any_io_executor executor() const;
    /// The publication while `leaseID` is the current lease and direct TCP is on.
    std::optional<DirectRoutePublication> publicationForLease(const UUID& leaseID) const;

    runtime::asio::awaitable<void> startSequence();
    runtime::asio::awaitable<Control> openControl(AccessRoute route);
    static runtime::asio::awaitable<void> runControl(std::weak_ptr<RelayHostScope> scope, Control first,
                                                     AccessRoute route);
    static runtime::asio::awaitable<void> offerArrived(std::weak_ptr<RelayHostScope> scope, AccessRoute route,
                                                       UUID leaseID, RelayAllocation offer);

    runtime::asio::awaitable<void> accept(RelayAllocation offer, AccessRoute route, UUID leaseID);
    std::shared_ptr<RelayHostTunnel> buildTunnel(const RelayAllocation& offer, std::uint16_t port,
                                                 const TransportTestPolicy& policy);
    void enterTunnel(const UUID& sessionID, const std::shared_ptr<RelayHostTunnel>& tunnel, const UUID& leaseID);
    static runtime::asio::awaitable<void> runTunnel(std::weak_ptr<RelayHostScope> scope,
                                                    std::shared_ptr<RelayHostTunnel> tunnel, UUID sessionID);

    const Parts parts_;
    const RelayHostScopeOptions options_;
    mutable std::recursive_mutex events_;
    const std::unique_ptr<runtime::LockedState<State>> state_;
};

}  // namespace vantely
