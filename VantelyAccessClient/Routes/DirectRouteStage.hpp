#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Routes/DirectAttemptBudget.hpp"
#include "VantelyAccessClient/Routes/DirectNetworkPolicy.hpp"
#include "VantelyAccessClient/Routes/DirectRouteResolution.hpp"
#include "VantelyAccessClient/Routes/RouteAttempt.hpp"
#include "VantelyAccessClient/Routes/RouteAttemptSpan.hpp"

// The direct internet contender of a route race: it resolves the host's
// offer, takes a lease on the network path and dials every candidate at
// once, each admitted by the process-wide budget; the first whose handshake
// completes within 2 seconds of the resolution, while the lease is current
// and the host's presence unexpired, is promoted and the others closed.
// Then the stage is a byte stream forwarding to the winner. A stage starts
// once; nothing it opened (stream, lease, ticket, task) outlives its close.
// Instantiated for GatewayPeerIdentity and TemporaryGatewayPeerIdentity.

namespace vantely {

template <class Identity>
class DirectRouteStage : public std::enable_shared_from_this<DirectRouteStage<Identity>> {
public:
    using Result = typename RouteAttempt<Identity>::Result;
    static constexpr auto verificationWindow = std::chrono::seconds(2);
    static constexpr std::size_t largestCandidateCount = 4;

    /// A prepared dial: its stream and the handshake that proves the host on it.
    struct Candidate {
        GatewayByteStream stream;
        std::function<runtime::asio::awaitable<Identity>()> handshake;
    };

    struct Dependencies {
        /// The host's checked offer.
        std::function<runtime::asio::awaitable<DirectRouteResolution>()> resolve;
        /// Handed to the budget.
        AccessRoute route;
        /// Wall-clock whole seconds since 1970.
        std::function<std::int64_t()> now;
        DirectNetworkPolicy policy;
        std::shared_ptr<DirectAttemptBudget> budget;
        /// Given to every candidate span; the process-wide recorder when empty.
        RouteAttemptSpan::Recorder record;
        /// A candidate's connection, opened by its handshake.
        std::function<Candidate(const DirectDial&)> prepare;
        /// The continuous clock of the window and the spans (virtual in tests).
        runtime::Clock clock = runtime::Clock::continuous();
    };

    static std::shared_ptr<DirectRouteStage> create(Dependencies dependencies);
    /// Closes.
    ~DirectRouteStage();
    DirectRouteStage(const DirectRouteStage&) = delete;
    DirectRouteStage& operator=(const DirectRouteStage&) = delete;

    /// Runs the stage once: the winner's identity and `directInternet` with
    /// its evidence. 0 or more than 4 candidates: PeerTLSError::unavailable
    /// (nothing dialled); none verified in the window: PeerTLSError::timedOut;
    /// all failed: the last failure; a second start: PeerTLSError::closed.
    /// Any failure closes the stage; cancelling the caller closes it too.
    runtime::asio::awaitable<Result> start();
    /// Idempotent.
    void close();

    /// Forwards to the promoted candidate; before one exists receive and send
    /// fail with PeerTLSError::closed, the queries answer nothing and an
    /// authorization deadline closes the stage. The stream holds the stage.
    GatewayByteStream stream();
    /// The stage as the race's `mappedTCP` attempt (no delay, no time limit).
    RouteAttempt<Identity> attempt();

private:
    struct State;
    struct Offer;
    explicit DirectRouteStage(Dependencies dependencies);

    /// The state as a close leaves it, for release outside the lock; nothing
    /// when already closed, or when expiring a stage that is ready.
    std::optional<State> take(bool expiring);
    runtime::asio::awaitable<Result> run();
    static runtime::asio::awaitable<void> expire(std::weak_ptr<DirectRouteStage> weak, runtime::Clock clock,
                                                 runtime::ContinuousInstant deadline);
    runtime::asio::awaitable<Result> raceCandidates(const Offer& offer,
                                                    const std::vector<DirectRouteCandidate>& candidates);
    runtime::asio::awaitable<Result> contend(const Offer& offer, DirectRouteCandidate candidate, std::int64_t index,
                                             std::shared_ptr<std::atomic<std::size_t>> running);
    runtime::asio::awaitable<Result> attemptCandidate(const Offer& offer, DirectRouteCandidate candidate,
                                                      std::int64_t index);
    /// The losers to close, or nothing when the candidate may not win.
    std::optional<std::vector<Candidate>> promote(const Offer& offer, const UUID& id, const Candidate& entry);
    /// The promoted candidate while the stage is open.
    std::optional<Candidate> selected() const;

    std::unique_ptr<runtime::LockedState<State>> state_;
    Dependencies dependencies_;
};

}  // namespace vantely
