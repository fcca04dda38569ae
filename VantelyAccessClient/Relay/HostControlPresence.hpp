#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"
#include "VantelyAccessClient/Routes/DirectSourceDiscovery.hpp"
#include "VantelyAccessClient/Routes/DirectSourcePlan.hpp"

// The presence a host keeps on its control connection: signed heartbeats,
// one unacknowledged at a time and numbered 1, 2, 3 on every connection,
// each advertising the current direct candidates; before a heartbeat that a
// change asked for, a short wait (0.75 s at most) for fresh source
// observations, so that the heartbeat can carry them.
//
// Confined to the connection's event loop: every operation runs there, one
// at a time. Failures end the loop: PairingError::invalidProof for a
// `published` that acknowledges nothing sent, PairingError::capacity for a
// spent sequence or an oversized heartbeat; signing and send errors pass on.

namespace vantely {

class HostControlPresence {
public:
    static constexpr std::uint64_t largestSequence = 9007199254740991;  // 2^53 - 1

    /// What the presence reads and does through its connection.
    struct Environment {
        /// The host's signed `open` request: route, device and lease of every heartbeat.
        SignedPairing<RendezvousRequest> request;
        UUID leaseID;
        PairingSigner signer;
        /// The service announced carrier version 1 (heartbeats then carry it).
        bool carriers = false;
        /// The service observes sources (source waits happen only then).
        bool additionalSources = false;
        /// Sends one signed heartbeat as a binary message (the connection's send rule).
        std::function<runtime::asio::awaitable<void>(SignedPairing<RendezvousRequest>)> sendHeartbeat;
        std::function<std::vector<DirectRouteCandidate>()> currentCandidates;
        std::function<std::vector<DirectSourcePlan>()> pendingSourcePlans;
        /// The discovery's state, read under its lock.
        std::function<DirectSourceDiscovery::State()> discovery;
        /// Asks the source refresh loop for a round (coalesced).
        std::function<void()> requestSourceRefresh;
        /// Starts the task that reports, after the source wait limit, that the
        /// wait `id` expired (to `sourceWaitExpired`); the presence cancels it
        /// when the wait ends early.
        std::function<runtime::Task<>(UUID id)> startSourceWait;
        /// Queues a `changed` event on the connection.
        std::function<void()> signalChanged;
        std::function<std::int64_t()> wallSeconds;
        runtime::Clock clock = runtime::Clock::continuous();
    };

    /// The sequence of the heartbeat after `sent` ones; PairingError::capacity
    /// once it would pass `largestSequence`, which a JSON number still carries exactly.
    static std::uint64_t nextSequence(std::uint64_t sent);

    explicit HostControlPresence(Environment environment);
    /// Cancels a running source-wait task.
    ~HostControlPresence();
    HostControlPresence(const HostControlPresence&) = delete;
    HostControlPresence& operator=(const HostControlPresence&) = delete;

    /// Before the first event: with candidates to advertise, a heartbeat is
    /// wanted and a `changed` event is queued.
    void begin();

    /// `changed` or `refresh`: a source wait when one is due, then a heartbeat.
    runtime::asio::awaitable<void> changed();
    /// The service acknowledged the heartbeat in flight.
    runtime::asio::awaitable<void> published(const HostPresence& presence);
    /// A source refresh round ended (`observed`: observations were present before or after it).
    runtime::asio::awaitable<void> sourcesFinished(bool observed);
    /// The source wait `id` ran out.
    runtime::asio::awaitable<void> sourceWaitExpired(const UUID& id);
    /// Sends the pending heartbeat when nothing holds it back (after pong,
    /// ping, an offer).
    runtime::asio::awaitable<void> retry();

    /// Since when the heartbeat in flight has waited for its `published`.
    std::optional<runtime::ContinuousInstant> heartbeatInFlightSince() const;
    /// Heartbeats sent on this connection.
    std::uint64_t heartbeatCount() const;
    /// Ends a running source wait (its task cancelled); the loop calls it on every error exit.
    void cancelSourceWait();

private:
    runtime::asio::awaitable<void> wantHeartbeat();
    runtime::asio::awaitable<SignedPairing<RendezvousRequest>> signedHeartbeat(std::uint64_t sequence) const;
    /// Whether fresh observations of the pending sources may still come: the
    /// discovery has other plans, a round in flight or one due. A wait starts
    /// only then, and ends as soon as it is no longer so.
    bool awaitingObservations() const;
    void beginSourceWait();
    void endSourceWait();

    Environment environment_;
    bool pendingHeartbeat_ = false;
    std::optional<SignedPairing<RendezvousRequest>> heartbeatInFlight_;
    std::optional<runtime::ContinuousInstant> heartbeatSentAt_;
    std::uint64_t heartbeatCount_ = 0;
    std::optional<UUID> sourceWait_;
    runtime::Task<> sourceWaitTask_;
};

}  // namespace vantely
