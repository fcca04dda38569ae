#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSourceObservationDiagnostics.hpp"
#include "VantelyAccessClient/Relay/HostControlCandidates.hpp"
#include "VantelyAccessClient/Routes/DirectSourceDiscovery.hpp"
#include "VantelyAccessClient/Routes/DirectSourcePlan.hpp"

// The host's control connection to the service: one WebSocket
// ("vantely-control-v1") on which the host registers its lease (the
// service's challenge, a signed open request with a signed proof, `ready`),
// then receives relay offers, keeps its presence with signed heartbeats
// (HostControlPresence.hpp) and proves liveness with text pings. Used once:
// it never reconnects; its owner builds a new one. Its durations are in
// HostControlTimings.hpp.
//
// Failures (every one closes the connection):
// - PairingError::invalidLink: a URL or open request refused at creation;
// - PairingError::invalidProof: a challenge or `ready` that is not one, a
//   text other than the pong, `ready` or `sourceObserved` after the
//   handshake, a `published` that acknowledges nothing sent;
// - PairingError::capacity: a message to send over 16384 bytes, a received
//   one empty or over 32768 bytes;
// - PeerTLSError::closed: `ready` for another lease or not ending within the
//   next day, a second start() or run(), an operation after close();
// - PeerTLSError::timedOut: at a ping tick, 90 s without a message, the
//   lease of `ready` over, or a heartbeat unacknowledged for 90 s;
// - JSON, signing and WebSocket errors pass on unchanged.

namespace vantely {

/// What tests replace.
struct HostControlOptions {
    runtime::Clock clock = runtime::Clock::continuous();
    /// Whole seconds since 1970: proofs, heartbeats and `ready`'s expiry.
    std::function<std::int64_t()> wallSeconds;
    /// The host a secure URL must name.
    std::string serviceHostName;
    /// Where the connection's socket work runs.
    runtime::asio::any_io_executor executor;
    /// How the source discovery watches the network (null: the platform's path monitor).
    DirectSourceDiscovery::PathWatch pathWatch;

    HostControlOptions();
};

class HostControlConnection : public std::enable_shared_from_this<HostControlConnection> {
public:
    static constexpr std::size_t eventBufferLimit = 32;

    using SourcePlans = std::function<std::vector<DirectSourcePlan>()>;
    /// Observes one plan's public source (null: a probe connection to the service).
    using ObserveSource = std::function<runtime::asio::awaitable<DirectSourceObservation>(DirectSourcePlan)>;
    /// Receives each relay offer; awaited before the next event is handled.
    using OnOffer = std::function<runtime::asio::awaitable<void>(RelayAllocation)>;

    /// Checks `url` ("wss" to the service host on port 443, or "ws" to a
    /// loopback name; path "/v3/control/0" to "/3"; no query, fragment or
    /// user) and that `request` is an `open`; else PairingError::invalidLink.
    /// Connects nothing.
    static std::shared_ptr<HostControlConnection> create(const URL& url, SignedPairing<RendezvousRequest> request,
                                                         PairingSigner signer, SourcePlans sourcePlans,
                                                         ObserveSource observeSource, HostCandidateSource candidates,
                                                         HostControlOptions options = {});
    /// Closes.
    ~HostControlConnection();
    HostControlConnection(const HostControlConnection&) = delete;
    HostControlConnection& operator=(const HostControlConnection&) = delete;

    /// The registration handshake, within 15 s; returns once `ready` is
    /// accepted. Once; cancelling the caller closes the connection.
    runtime::asio::awaitable<void> start();
    /// Runs the connection until it ends, after start(): returns when it was
    /// closed, throws why it failed otherwise. Once; cancelling the caller
    /// closes the connection.
    runtime::asio::awaitable<void> run(OnOffer onOffer);
    /// Returns once the service acknowledged a heartbeat of this connection:
    /// only then does it hold the host present and forward relay offers.
    /// PeerTLSError::closed when the connection closes first. Once.
    runtime::asio::awaitable<void> present();
    /// Ends the connection (the service sees close code 1001) and fails what
    /// waits on it. Idempotent; any thread.
    void close();
    /// The owner's direct routes, or the network, may have changed.
    void signalChanged();

    /// The candidates a heartbeat would carry now.
    std::vector<DirectRouteCandidate> currentCandidates() const;
    /// The public address the service observed at registration, when usable.
    std::optional<std::string> observation() const;
    bool hasObservedAddress() const;
    /// The latest source observation round's records.
    std::vector<NetworkBenchmarkSourceObservationDiagnostics> sourceObservationDiagnostics() const;

    /// The state its handshake, loops and closers share; defined where they are.
    struct Private;

private:
    explicit HostControlConnection(std::unique_ptr<Private> state);

    std::unique_ptr<Private> private_;
};

}  // namespace vantely
