#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Core/URL.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkReader.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkWriter.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkLink.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkHostEvent.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporarySharingTransport.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkMappingDiagnostics.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSnapshot.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessClient/Traversal/TraversalMappingLease.hpp"
#include "VantelyAccessClient/Traversal/TraversalMappingProvider.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"

// The host end of the network benchmark: throw-away keys for itself and for
// one controller, a ten-minute temporary invitation at the sharing service,
// a peer TLS listener that admits the controller's key alone, a standing
// relay presence for the relayed and traversal paths, and the private link
// that carries it all to the controller. Each accepted connection runs one
// trial of the benchmark exchange (serve). The host ends once, by stop():
// from its owner, at the invitation's expiry, on a relay failure, when
// opening fails or when the last reference goes; everything it opened is
// closed then and the invitation withdrawn.
//
// The state is one value behind a short lock: nothing is awaited and no event
// is reported while it is held. Where the relay scope's lock is taken too,
// the host's comes first. Everything the host hands to other objects holds
// it weakly. The link carries the controller's private key: it never goes
// into a log line, an event or an exception.

namespace vantely {

class NetworkBenchmarkHost : public std::enable_shared_from_this<NetworkBenchmarkHost> {
public:
    /// How long a UDP trial waits for its address family to show.
    static constexpr std::chrono::seconds standardUDPWait{45};
    /// The budgets of one open host; a finished trial gives nothing back.
    static constexpr std::int64_t maximumTrials = 64;
    static constexpr std::int64_t transferBudgetBytes = std::int64_t{1} << 30;
    static constexpr std::int64_t minimumBytesPerDirection = 65536;
    static constexpr std::int64_t maximumBytesPerDirection = 33554432;
    static constexpr std::int64_t minimumPingCount = 3;
    static constexpr std::int64_t maximumPingCount = 32;
    /// Pongs one transfer phase answers.
    static constexpr std::int64_t maximumPongsPerPhase = 256;
    static constexpr std::chrono::seconds trialLimit{180};
    static constexpr std::chrono::seconds endOfStreamWait{5};
    static constexpr std::chrono::milliseconds udpFamilyPoll{100};
    /// How long stopAndSettle() waits for what stopping leaves running.
    static constexpr std::chrono::seconds settleLimit{5};

    using Event = std::function<void(NetworkBenchmarkHostEvent)>;
    /// The snapshot of the tunnel whose loopback connection has this local port.
    using TunnelSnapshot =
        std::function<runtime::asio::awaitable<std::optional<NetworkBenchmarkSnapshot>>(std::uint16_t loopbackPort)>;

    /// Everything fixed at construction.
    struct Parts {
        /// The host device and its key: signs the invitation, the benchmark
        /// invitation and the withdrawal.
        PairingSigner signer;
        PeerTLSIdentity identity;
        /// The one device whose key may connect.
        PairingDevice controller;
        crypto::P256PrivateKey controllerKey;
        SignedPairing<TemporaryInvitation> invitation;
        TemporarySharingTransport sharing;
        /// Holds the owner's test policy.
        RendezvousTransport transport;
        /// Any thread, never under the state lock.
        Event event;
        /// The invitation's expiry on `clock`.
        runtime::ContinuousInstant deadline{};
        runtime::Clock::duration udpWait = standardUDPWait;
        /// Absent for a local test service.
        std::optional<TraversalMappingProvider> mappingProvider;
        /// Every deadline, sleep and poll of the host.
        runtime::Clock clock = runtime::Clock::continuous();
        /// Wall-clock whole seconds since 1970, for what is signed.
        std::function<std::int64_t()> now;
        /// Where the host's own tasks run.
        runtime::asio::any_io_executor executor;
        /// Where a tunnelled connection's snapshot comes from; empty: the relay scope's.
        TunnelSnapshot tunnelSnapshot;
    };

    /// What changes; `active`, `trials` and `reservedBytes` are the trial
    /// service's, and only stop() lowers the last two.
    struct State {
        bool closed = false;
        std::optional<NetworkBenchmarkLink> link;
        std::shared_ptr<PeerTLSListener> listener;
        std::shared_ptr<RelayHostScope> relay;
        std::shared_ptr<TraversalMappingLease> mapping;
        NetworkBenchmarkMappingDiagnostics mappingDiagnostics;
        std::vector<runtime::Task<void>> tasks;
        std::optional<UUID> active;
        std::int64_t trials = 0;
        std::int64_t reservedBytes = 0;
        /// Once stopped: what stopping left running (the withdrawal, the
        /// mapping's release, the cancelled tasks), ended when all have.
        runtime::Task<void> cleanup;

        /// Clears `active` when it holds `trial` (two absent ids are equal).
        void releaseTrial(const std::optional<UUID>& trial);
    };

    /// What opening takes besides its arguments; tests replace it.
    struct Environment {
        runtime::Clock clock = runtime::Clock::continuous();
        std::function<std::int64_t()> now;
        runtime::asio::any_io_executor executor;

        Environment();
    };

    /// Opens a host for the service at `serviceURL` (plain http only for a
    /// local test service) and returns it once it waits for its controller,
    /// its link published and the service holding its relay presence; within
    /// 30 s, or it is stopped and this fails with
    /// NetworkBenchmarkError::timedOut. Any failure stops the host first.
    static runtime::asio::awaitable<std::shared_ptr<NetworkBenchmarkHost>> open(URL serviceURL,
                                                                                TransportTestPolicy testPolicy,
                                                                                Event event,
                                                                                Environment environment = {});
    /// The starting steps of an opened host: listener, publication, relay
    /// scope, link, expiry and mapping tasks, then `waiting`. Run once.
    runtime::asio::awaitable<void> start();
    /// The traversal configuration of a relay allocation's tunnel: `base`
    /// narrowed to the path the controller's device is named after (relay
    /// for any other name).
    static TraversalConfiguration relayConfiguration(TraversalConfiguration base, const RelayAllocation& allocation);
    /// Admits a relay allocation only from the controller (its id and exact
    /// key) under one of the path names; NetworkBenchmarkError::invalidLink otherwise.
    static runtime::asio::awaitable<void> verifyAllocation(PairingDevice controller, RelayAllocation allocation);
    /// Follows the router mapping of the listener's port and publishes what
    /// it yields through `relay`.
    static runtime::asio::awaitable<void> followMapping(std::weak_ptr<NetworkBenchmarkHost> host,
                                                        std::shared_ptr<RelayHostScope> relay,
                                                        TraversalMappingProvider provider, std::uint16_t port);

    /// A host over `parts`, in the initial state; starts nothing.
    static std::shared_ptr<NetworkBenchmarkHost> create(Parts parts);
    /// Stops.
    ~NetworkBenchmarkHost();
    NetworkBenchmarkHost(const NetworkBenchmarkHost&) = delete;
    NetworkBenchmarkHost& operator=(const NetworkBenchmarkHost&) = delete;

    /// The published link while the host is open, before its deadline and
    /// once opening stored it; NetworkBenchmarkError::expired otherwise.
    NetworkBenchmarkLink currentLink() const;
    bool isClosed() const;
    /// Ends the host once: closes what it opened, reports `stopped` and
    /// withdraws the invitation in the background. Any thread.
    void stop();
    /// Stops, then waits until the withdrawal was answered, the router let go
    /// of the mapping and the cancelled tasks ended, for at most settleLimit:
    /// for a process that ends with the host. What is left then goes on in
    /// the background. Never fails; the caller's cancellation does not cut
    /// the wait short.
    runtime::asio::awaitable<void> stopAndSettle();
    /// Keeps `task` until the host stops; cancels it at once on a stopped host.
    void registerTask(runtime::Task<void> task);
    /// Sleeps until the deadline, then stops the host if it still exists.
    static runtime::asio::awaitable<void> watchExpiry(std::weak_ptr<NetworkBenchmarkHost> host);

    /// The host's side of `connection` now: its tunnel's when it came
    /// through one, with the mapping state and test policy added.
    runtime::asio::awaitable<NetworkBenchmarkSnapshot> snapshot(std::shared_ptr<PeerTLSConnection> connection);

    /// Serves one trial on an accepted connection; never fails, and returns
    /// once the connection is closed.
    runtime::asio::awaitable<void> serve(std::shared_ptr<PeerTLSConnection> connection);

    /// The state, for the trial service and tests.
    runtime::LockedState<State>& state() { return state_; }
    const Parts& parts() const { return parts_; }

private:
    explicit NetworkBenchmarkHost(Parts parts);

    void emit(NetworkBenchmarkHostEvent event) const;
    /// Signs and sends the withdrawal; every failure is dropped.
    static runtime::asio::awaitable<void> withdrawInvitation(PairingSigner signer,
                                                             SignedPairing<TemporaryInvitation> invitation,
                                                             TemporarySharingTransport sharing, std::int64_t issuedAt);

    /// Waits for each of them in turn.
    static runtime::asio::awaitable<void> awaitCleanup(runtime::Task<void> withdrawal,
                                                       std::shared_ptr<TraversalMappingLease> mapping,
                                                       std::vector<runtime::Task<void>> tasks);

    runtime::asio::awaitable<void> runTrial(const std::shared_ptr<PeerTLSConnection>& connection,
                                            std::optional<UUID>& admitted);
    /// Admits a trial, or nothing when the host refuses it.
    std::optional<UUID> admit(std::int64_t bytesPerDirection);
    void finishTrial(const UUID& trial);
    runtime::asio::awaitable<void> awaitEndOfStream(std::shared_ptr<PeerTLSConnection> connection);
    runtime::asio::awaitable<void> serveDownload(std::int64_t count, std::shared_ptr<BenchmarkReader> reader,
                                                 std::shared_ptr<BenchmarkWriter> writer,
                                                 std::shared_ptr<PeerTLSConnection> connection);

    const Parts parts_;
    runtime::LockedState<State> state_;
};

}  // namespace vantely
