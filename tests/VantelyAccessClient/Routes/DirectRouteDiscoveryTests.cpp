// The controller's search for a direct TCP route, on a virtual clock: the
// allocation's offer first, then the service's; one candidate per round by a
// running counter, also across a budget refusal; one failure event per failed
// round; pauses while a TCP carrier runs and resumes once it is gone; ends
// without a word when cancelled in a pause; never runs on a host.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/Routes/DirectAttemptBudget.hpp"
#include "VantelyAccessClient/Routes/DirectRouteDiscovery.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/VantelyAccessClient/Routes/DirectRouteTesting.hpp"
#include "tests/VantelyAccessClient/Routes/ScriptedRendezvous.hpp"
#include "tests/VantelyAccessClient/Routes/DirectPathLeaseRecord.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TCPCarrierSessions.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"

namespace vantely::testing {
namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;
using Reason = DirectRouteDiscoveryDiagnostics::Reason;

const DirectRouteCandidate candidateA{publicIPv4A, 50001}, candidateB{publicIPv4B, 50002},
    candidateC{publicIPv4C, 50003};
/// As long as the longest pause between rounds.
constexpr auto longestPause = TraversalTimings::directRoutePause + TraversalTimings::directRoutePauseJitter;

class DirectRouteDiscovery : public TCPCarrierSessions {
protected:
    void SetUp() override {
        TCPCarrierSessions::SetUp();
        keyedController(sessionClock.clock());
    }

    void TearDown() override {
        if (search) {
            search.cancel();
            std::ignore = failureOf(loop, search);
        }
        TCPCarrierSessions::TearDown();
    }

    /// The resolver of `signingHost`'s route; the service answers every
    /// resolve with `serviceOffer`.
    DirectRouteResolver resolver() {
        auto transport = scriptedRendezvous(
            [this](SignedPairing<RendezvousRequest>) -> asio::awaitable<RendezvousResponse::Result> {
                ++resolves;
                co_return RendezvousResponse::Result{RendezvousResponse::Direct{serviceOffer}};
            });
        return DirectRouteResolver{transport,
                                   signingHost.route,
                                   signingHost.device.device,
                                   ends.controller.signer(),
                                   sessionID,
                                   [this] { return signingHost.now; },
                                   [this](const DirectRouteDiscoveryDiagnostics& diagnostics) {
                                       std::lock_guard lock(mutex_);
                                       observed.push_back(diagnostics.reason);
                                   }};
    }

    /// A, B and C: A where the service saw the host, B and C proven by the
    /// host's signed source observations.
    DirectRouteOffer threeCandidateOffer() const {
        std::vector<DirectSourceObservation> observations = {signingHost.observation(publicIPv4B, {50002}),
                                                             signingHost.observation(publicIPv4C, {50003})};
        return signingHost.offer({candidateA, candidateB, candidateC}, publicIPv4A, observations);
    }

    /// An allocation carrying `offer` (none when empty).
    RelayAllocation allocation(std::optional<DirectRouteOffer> offer) const {
        RelayAllocation made;
        made.directOffer = offer;
        if (offer) made.presence = offer->presence;
        return made;
    }

    /// Starts the search of the keyed controller.
    void startSearch(RelayAllocation allocation, std::shared_ptr<DirectAttemptBudget> budget = nullptr) {
        if (!budget) budget = makeBudget();
        auto identity = [key = controllerIdentity]() -> asio::awaitable<PeerTLSIdentity> { co_return key; };
        search = runtime::spawn(loop.executor(), discoverDirectRoutes(controller, resolver(), std::move(allocation),
                                                                      identity, lease->policy(), budget));
    }

    /// A budget whose 60 s window runs on the session's virtual clock.
    std::shared_ptr<DirectAttemptBudget> makeBudget() {
        return std::make_shared<DirectAttemptBudget>([this] { return sessionClock.now(); });
    }

    /// Waits until the search sleeps in its pause (the clock's only sleeper),
    /// then moves time by `by` to end it.
    void nextRound(std::chrono::milliseconds by = longestPause) {
        waitForPause();
        sessionClock.advance(by);
    }

    /// Waits until a pause begun after the last move of time sleeps.
    void waitForPause() {
        waitUntil(
            [&] {
                auto deadline = sessionClock.nextDeadline();
                return sessionClock.sleeperCount() == 1 && deadline && *deadline > sessionClock.now();
            },
            "the search paused");
    }

    /// The failure events of whole rounds: the direct road, no candidate, no end.
    std::vector<AccessDiagnosticEvent> failedRounds() const {
        std::vector<AccessDiagnosticEvent> rounds;
        for (const auto& event : recorded.events()) {
            if (event.stage != AccessDiagnosticEvent::Stage::routeAttempt ||
                event.outcome != AccessDiagnosticEvent::Outcome::failed || !event.routeAttempt)
                continue;
            if (!event.routeAttempt->candidateIndex && !event.routeAttempt->end) rounds.push_back(event);
        }
        return rounds;
    }

    std::vector<Reason> observedReasons() const {
        std::lock_guard lock(mutex_);
        return observed;
    }

    runtime::VirtualClock sessionClock;
    SigningHost signingHost;
    DirectRouteOffer serviceOffer = threeCandidateOffer();
    std::shared_ptr<DirectPathLeaseRecord> lease = DirectPathLeaseRecord::make(true);
    RecordedEvents recorded;
    std::atomic<int> resolves = 0;
    runtime::Task<void> search;

private:
    mutable std::mutex mutex_;
    std::vector<Reason> observed;
};

TEST_F(DirectRouteDiscovery, TriesOneCandidatePerRoundInTurn) {
    startSearch(allocation(threeCandidateOffer()));
    for (int round = 2; round <= 4; ++round) nextRound();
    waitForPause();
    EXPECT_EQ(lease->dialled(), (std::vector<DirectRouteCandidate>{candidateA, candidateB, candidateC, candidateA}));
    EXPECT_EQ(failedRounds().size(), 4u);
}

TEST_F(DirectRouteDiscovery, ABudgetRefusalStillMovesTheTurnOn) {
    // Three admissions of the same route already made: the first round takes the last slot of the window.
    auto budget = makeBudget();
    for (int index = 0; index < 3; ++index) budget->release(budget->admit(signingHost.route));
    startSearch(allocation(threeCandidateOffer()), budget);
    nextRound(30s);  // round 2, refused: the window still holds four admissions
    nextRound(31s);  // round 3: the window has moved past them
    nextRound();
    nextRound();
    waitForPause();

    using Candidates = std::vector<DirectRouteCandidate>;
    EXPECT_EQ(lease->dialled(), (Candidates{candidateA, candidateC, candidateA, candidateB}));
    auto rounds = failedRounds();
    ASSERT_EQ(rounds.size(), 5u);
    EXPECT_EQ(rounds[1].failure, AccessDiagnosticEvent::classify(
                                     std::make_exception_ptr(PairingFailure(PairingError::capacity))));
    // The allocation's offer served the first round, the service the others.
    EXPECT_EQ(resolves, 4);
    EXPECT_EQ(budget->activeCount(), 0u);
}

TEST_F(DirectRouteDiscovery, AnAllocationWithoutAnOfferFailsTheFirstRoundAndTheServiceServesTheNext) {
    startSearch(allocation(std::nullopt));
    nextRound();
    waitForPause();
    EXPECT_EQ(observedReasons().front(), Reason::noOffer);
    EXPECT_EQ(lease->dialled(), std::vector<DirectRouteCandidate>{candidateA});
    EXPECT_EQ(failedRounds().size(), 2u);
    EXPECT_EQ(resolves, 1);
}

TEST_F(DirectRouteDiscovery, PausesWhileATCPCarrierRunsAndResumesOnceItIsLost) {
    startSearch(allocation(serviceOffer));
    waitForPause();
    // A carrier arrives during the first pause; its connection is never started.
    auto parameters = PeerTLSOptions::parameters(controllerIdentity, "vantely-stream-carrier/1",
                                                 [](const Bytes&) { return false; });
    auto connection = PeerTLSConnection::dial(net::HostPortEndpoint{"127.0.0.1", 9}, parameters,
                                              "vantely-stream-carrier/1", HostAccessClock::live(), nullptr);
    auto carrier = TraversalTCPCarrier::create(connection, 1, controllerKeys);
    inspectSession(controller, [carrier](TraversalSession& self) { stateOf(self).tcp = carrier; });
    nextRound();
    nextRound();
    waitForPause();
    EXPECT_EQ(lease->dialled().size(), 1u);
    EXPECT_EQ(failedRounds().size(), 1u);

    // Lost during a pause: the next round tries the next candidate.
    inspectSession(controller, [](TraversalSession& self) { stateOf(self).tcp.reset(); });
    carrier->close();
    nextRound();
    waitForPause();
    EXPECT_EQ(lease->dialled(), (std::vector<DirectRouteCandidate>{candidateA, candidateB}));
    EXPECT_EQ(failedRounds().size(), 2u);
}

TEST_F(DirectRouteDiscovery, CancelledDuringAPauseTheSearchEndsWithoutAnotherEvent) {
    startSearch(allocation(serviceOffer));
    waitForPause();
    search.cancel();
    EXPECT_FALSE(failureOf(loop, search));
    EXPECT_EQ(failedRounds().size(), 1u);
    EXPECT_EQ(lease->dialled().size(), 1u);
    EXPECT_EQ(sessionClock.sleeperCount(), 0u);
    search = {};
}

TEST_F(DirectRouteDiscovery, OnlyOneSearchRunsAndNeverOnAHost) {
    startSearch(allocation(serviceOffer));
    waitForPause();
    // A second search of the same session returns at once.
    auto second = runtime::spawn(loop.executor(),
                                 discoverDirectRoutes(controller, resolver(), allocation(serviceOffer), nullptr,
                                                      lease->policy(), makeBudget()));
    loop.wait(second);

    auto host = ends.session(RelayRole::host, MemoryRelayPair().end(MemoryRelayPair::first),
                             loopbackTraversalConfiguration(true),
                             TraversalSession::Environment{traversalExecutor(), sessionClock.clock()});
    auto onHost = runtime::spawn(loop.executor(), discoverDirectRoutes(host, resolver(), allocation(serviceOffer),
                                                                       nullptr, lease->policy(), makeBudget()));
    loop.wait(onHost);
    EXPECT_FALSE(inspectSession(host, [](TraversalSession& self) { return stateOf(self).tcpDiscoveryStarted; }));
    host->lifetime->close();
    EXPECT_EQ(lease->dialled().size(), 1u);
}

}  // namespace
}  // namespace vantely::testing
