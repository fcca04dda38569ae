/*
 * Drives the direct route stage through its whole life on a virtual clock, with scripted
 * candidates, lease and offer in place of a network. A typical test starts the stage, waits until
 * the expected handshakes are running, then proves, refuses, cancels or lets time pass, and
 * collects the outcome with finish or failureOf. It then checks the one end event recorded per
 * candidate against the close counts, lease counters and budget tickets, so that an outcome and
 * its cleanup are tested together. The closing test covers the recording of discovery diagnostics
 * by itself.
 */
#include <gtest/gtest.h>

#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessClient/Routes/DirectDiscoveryRecording.hpp"
#include "tests/VantelyAccessClient/Routes/DirectStageTesting.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::DirectStageRun;
using testing::provenIdentity;
using End = RouteAttemptDiagnostics::End;
using Event = AccessDiagnosticEvent;
using PairedRun = DirectStageRun<GatewayPeerIdentity>;

// Rethrows the stored exception, as its type can only be examined in a handler. A null pointer or
// an exception of another type gives nullopt, so comparing the result with an expected code fails
// the test normally instead of throwing out of it.
std::optional<PeerTLSError> peerTLSErrorOf(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const PeerTLSFailure& failure) {
        return failure.code();
    } catch (...) {
    }
    return std::nullopt;
}

template <class Identity>
class DirectRouteStageForBothPeers : public ::testing::Test {};
using Identities = ::testing::Types<GatewayPeerIdentity, TemporaryGatewayPeerIdentity>;
TYPED_TEST_SUITE(DirectRouteStageForBothPeers, Identities);

// Runs once per identity type, so both kinds of peer must follow the same race. Four candidates
// are the most an offer may hold: the test below has five refused.
TYPED_TEST(DirectRouteStageForBothPeers, DialsEveryCandidateAtOnceAndKeepsTheFirstProven) {
    DirectStageRun<TypeParam> run(4);
    auto task = run.start();
    run.awaitHandshakes(4);
    EXPECT_EQ(run.lease.dialled, 4);
    EXPECT_EQ(run.activeTickets(), 4u) << "all four admitted at once";

    // 1500 ms stays inside the two-second window and moves the clock away from its starting value,
    // so verifiedAt can match only if it was taken at the proof and not at the start.
    run.clock().advance(1500ms);
    TypeParam identity = provenIdentity<TypeParam>();
    run.candidate(2).prove(identity);
    auto [proven, selection] = run.finish(task);

    EXPECT_EQ(proven, identity);
    const auto* direct = std::get_if<InternetRouteSelection::DirectInternet>(&selection.value);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->evidence.candidate, run.candidate(2).candidate());
    EXPECT_EQ(direct->evidence.hostLeaseID, run.presence().leaseID);
    EXPECT_EQ(direct->evidence.heartbeatSequence, run.sequence);
    EXPECT_EQ(direct->evidence.verifiedAt, run.clock().now());

    auto ends = run.ends();
    ASSERT_EQ(ends.size(), 4u);
    // Candidate 2 proved first, so it alone ends as selected and stays open, while 0, 1 and 3 end
    // as superseded and are closed. All four tickets are returned, the winner's too, because a
    // ticket covers the attempt and not the connection that results from it.
    for (std::int64_t index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const Event& end = ends.at(index);
        EXPECT_EQ(end.routeAttempt->transport, RouteAttemptDiagnostics::Transport::mappedTCP);
        EXPECT_EQ(end.routeAttempt->end, index == 2 ? End::selected : End::superseded);
        EXPECT_EQ(run.candidate(index).closeCount() > 0, index != 2) << "only the losers are closed";
    }
    EXPECT_EQ(run.activeTickets(), 0u);
    EXPECT_EQ(run.lease.closed, 0) << "a ready stage keeps its lease";
}

// Zero and five lie just outside the accepted range of one to four. The count is checked before a
// lease is acquired, so a refused offer leaves nothing to close and records no event.
TEST(DirectRouteStage, AnOfferOfNoneOrTooManyCandidatesIsUnavailable) {
    for (std::size_t count : {std::size_t(0), std::size_t(5)}) {
        SCOPED_TRACE(count);
        PairedRun run(count);
        auto task = run.start();
        EXPECT_EQ(peerTLSErrorOf(run.failureOf(task)), PeerTLSError::unavailable);
        EXPECT_EQ(run.lease.acquired, 0);
        EXPECT_EQ(run.lease.dialled, 0);
        EXPECT_EQ(run.eventCount(), 0u);
    }
}

// A stage can be started once. The refused second start must not disturb the first, which still
// goes on to finish, and success does not make the stage startable again.
TEST(DirectRouteStage, ASecondStartIsRefusedWhileTheFirstRunsAndAfterwards) {
    PairedRun run(1);
    auto first = run.start();
    run.awaitHandshakes(1);
    auto second = run.start();
    EXPECT_EQ(peerTLSErrorOf(run.failureOf(second)), PeerTLSError::closed);
    run.candidate(0).prove(provenIdentity<GatewayPeerIdentity>());
    run.finish(first);
    auto third = run.start();
    EXPECT_EQ(peerTLSErrorOf(run.failureOf(third)), PeerTLSError::closed);
}

TEST(DirectRouteStage, TheWindowStartsOnceTheOfferIsResolved) {
    PairedRun run(1);
    // Holding the offer keeps the stage in its resolving step, so the ten seconds that follow pass
    // before any candidate exists. They would use up the two-second window five times over if it
    // were counted from the start.
    auto task = run.start(/*holdOffer=*/true);
    runtime::testing::waitUntil([&] { return run.resolutions == 1; }, "resolving");
    run.clock().advance(10s);
    run.releaseOffer();
    run.awaitHandshakes(1);
    // One nanosecond short of the window is the last moment at which a proof still counts; the
    // timeout test below advances the full two seconds and gets timedOut.
    run.clock().advance(2s - 1ns);
    run.candidate(0).prove(provenIdentity<GatewayPeerIdentity>());
    run.finish(task);
    EXPECT_EQ(run.ends().at(0).routeAttempt->end, End::selected);
}

TEST(DirectRouteStage, NoProofWithinTheWindowTimesOutEveryAttemptInFlight) {
    PairedRun run(2);
    auto task = run.start();
    run.awaitHandshakes(2);
    // The window must already be pending before the clock moves, because this advance is the only
    // thing that can end the start here.
    run.awaitWindow();
    run.clock().advance(2s);
    EXPECT_EQ(peerTLSErrorOf(run.failureOf(task)), PeerTLSError::timedOut);

    auto ends = run.ends();
    ASSERT_EQ(ends.size(), 2u);
    // The ends are keyed by candidate index, so the same index finds the candidate whose
    // connection has to be closed. A close count of exactly one also rules out a second close by
    // the stage's own cleanup.
    for (const auto& [index, end] : ends) {
        SCOPED_TRACE(index);
        EXPECT_EQ(end.routeAttempt->end, End::timedOut);
        EXPECT_EQ(end.failure, Event::Failure::timedOut);
        EXPECT_EQ(run.candidate(index).closeCount(), 1);
    }
    EXPECT_EQ(run.lease.closed, 1);
    // A proof that comes late changes nothing.
    run.candidate(0).prove(provenIdentity<GatewayPeerIdentity>());
    // With no winner the stream has nothing to forward to, so its path stays empty even after the
    // late proof.
    auto stream = run.stage().stream();
    EXPECT_EQ(stream.connectionPath(), std::nullopt);
}

TEST(DirectRouteStage, OfTwoProofsTogetherExactlyOneIsPromoted) {
    PairedRun run(2);
    auto task = run.start();
    run.awaitHandshakes(2);
    run.candidate(0).prove(provenIdentity<GatewayPeerIdentity>());
    run.candidate(1).prove(provenIdentity<GatewayPeerIdentity>());
    auto [identity, selection] = run.finish(task);
    const auto& evidence = std::get<InternetRouteSelection::DirectInternet>(selection.value).evidence;
    // Either proof may be taken first, so the winner is read from the evidence instead of being
    // assumed. With two candidates, 1 - winner is the other one: winner 0 gives loser 1, and
    // winner 1 gives loser 0.
    const std::int64_t winner = evidence.candidate == run.candidate(0).candidate() ? 0 : 1;
    auto ends = run.ends();
    EXPECT_EQ(ends.at(winner).routeAttempt->end, End::selected);
    EXPECT_EQ(ends.at(1 - winner).routeAttempt->end, End::superseded);
    EXPECT_EQ(run.candidate(1 - winner).closeCount(), 1);
    EXPECT_EQ(run.candidate(winner).closeCount(), 0);
}

TEST(DirectRouteStage, AProofAtThePresenceExpiryIsNotPromoted) {
    PairedRun run(1);
    auto task = run.start();
    run.awaitHandshakes(1);
    // The expiry second itself already counts as expired. The wall clock is moved only after the
    // handshake has begun, so the check under test is the one made when the proof arrives, not an
    // earlier one on the offer.
    run.wallSeconds = PairedRun::presenceExpiry;
    run.candidate(0).prove(provenIdentity<GatewayPeerIdentity>());
    EXPECT_EQ(peerTLSErrorOf(run.failureOf(task)), PeerTLSError::closed);
    EXPECT_EQ(run.ends().at(0).routeAttempt->end, End::failed);
    EXPECT_EQ(run.candidate(0).closeCount(), 1);
    EXPECT_EQ(run.lease.closed, 1);
}

TEST(DirectRouteStage, APathChangeAfterTheSelectionClosesTheWinner) {
    PairedRun run(1);
    auto task = run.start();
    run.awaitHandshakes(1);
    run.candidate(0).prove(provenIdentity<GatewayPeerIdentity>());
    run.finish(task);
    // The stage keeps listening to its lease after start has returned. A path change then closes
    // both the winner and the lease, and the stream reports closed from there on.
    run.lease.changePath();
    EXPECT_EQ(run.candidate(0).closeCount(), 1);
    EXPECT_EQ(run.lease.closed, 1);
    auto stream = run.stage().stream();
    // The coroutine hands its exception back as a value, so the test can look at the code; null
    // would mean that the receive succeeded.
    auto receiving = run.run([stream]() -> runtime::asio::awaitable<std::exception_ptr> {
        try {
            auto received = co_await stream.receiveChunk(16);
        } catch (...) {
            co_return std::current_exception();
        }
        co_return nullptr;
    });
    EXPECT_EQ(peerTLSErrorOf(receiving), PeerTLSError::closed);
}

TEST(DirectRouteStage, TheStreamForwardsToTheWinnerOnly) {
    PairedRun run(1);
    // The handle is taken before the stage starts and used again after the selection, which shows
    // that a stream looks up the winner at each call instead of fixing it when it is created.
    auto stream = run.stage().stream();
    auto failureOfOperation = [&](bool receiving) {
        return run.run([stream, receiving]() -> runtime::asio::awaitable<std::exception_ptr> {
            try {
                if (receiving) {
                    auto received = co_await stream.receiveChunk(16);
                } else {
                    Bytes bytes{1, 2};
                    co_await stream.sendChunk(std::move(bytes), GatewayWritePermit::unrestricted());
                }
            } catch (...) {
                co_return std::current_exception();
            }
            co_return nullptr;
        });
    };
    EXPECT_EQ(peerTLSErrorOf(failureOfOperation(true)), PeerTLSError::closed);
    EXPECT_EQ(peerTLSErrorOf(failureOfOperation(false)), PeerTLSError::closed);
    EXPECT_EQ(stream.connectionPath(), std::nullopt);
    EXPECT_EQ(stream.transportSnapshot(), std::nullopt);

    auto task = run.start();
    run.awaitHandshakes(1);
    run.candidate(0).prove(provenIdentity<GatewayPeerIdentity>());
    run.finish(task);
    EXPECT_EQ(failureOfOperation(false), nullptr);
    // One entry is expected although the same bytes were sent twice: the send refused before the
    // selection must not be queued and delivered to the winner later.
    EXPECT_EQ(run.candidate(0).stream().sent(), std::vector<Bytes>{Bytes({1, 2})});
    EXPECT_EQ(stream.connectionPath(), (GatewayConnectionPath{GatewayConnectionPath::Kind::mappedTCP, std::nullopt}));
    EXPECT_EQ(stream.transportSnapshot()->receiveBytes, 3);
    stream.setAuthorizationDeadline(run.clock().now() + 5s);
    EXPECT_EQ(run.candidate(0).stream().deadlines().size(), 1u);
}

TEST(DirectRouteStage, AnAuthorizationDeadlineBeforeTheSelectionClosesTheStage) {
    PairedRun run(1);
    // No connection exists yet that could carry the deadline, so the stage closes instead of
    // dropping it. The later start then fails before the offer is resolved, hence zero
    // resolutions.
    run.stage().stream().setAuthorizationDeadline(run.clock().now() + 5s);
    auto task = run.start();
    EXPECT_EQ(peerTLSErrorOf(run.failureOf(task)), PeerTLSError::closed);
    EXPECT_EQ(run.resolutions, 0);
}

TEST(DirectRouteStage, CancellingTheCallerClosesTheStageAndItsCandidates) {
    PairedRun run(3);
    auto task = run.start();
    run.awaitHandshakes(3);
    task.cancel();
    // A cancelled caller sees the task cancellation itself, not a PeerTLSFailure, so it can tell
    // its own cancellation from a stage that closed.
    EXPECT_TRUE(runtime::isTaskCancellation(run.failureOf(task)));
    auto ends = run.ends();
    ASSERT_EQ(ends.size(), 3u);
    for (const auto& [index, end] : ends) {
        SCOPED_TRACE(index);
        EXPECT_EQ(end.routeAttempt->end, End::cancelled);
        EXPECT_EQ(run.candidate(index).closeCount(), 1);
    }
    EXPECT_EQ(run.lease.closed, 1);
    EXPECT_EQ(run.activeTickets(), 0u);
}

TEST(DirectRouteStage, ClosingAgainOrExpiringAfterwardsChangesNothing) {
    PairedRun run(1);
    auto task = run.start();
    run.awaitHandshakes(1);
    run.stage().close();
    EXPECT_TRUE(runtime::isTaskCancellation(run.failureOf(task))) << "the run was cancelled";
    EXPECT_EQ(run.ends().at(0).routeAttempt->end, End::cancelled);
    // The second close and the end of the window both reach a stage that is already closed. The
    // lease and candidate counters must stay at one; a repeated cleanup would raise them to two.
    run.stage().close();
    run.clock().advance(2s);
    EXPECT_EQ(run.lease.closed, 1);
    EXPECT_EQ(run.candidate(0).closeCount(), 1);
}

TEST(DirectRouteStage, TheWindowNeverClosesAReadyStage) {
    PairedRun run(1);
    auto task = run.start();
    run.awaitHandshakes(1);
    run.awaitWindow();
    // Makes the window run out during the wall-clock read that belongs to promoting the proof, so
    // timeout and selection meet at the tightest point. The selection must win and leave no
    // sleeper behind on the clock.
    run.windowEndsAtNextWallClockRead = true;
    run.candidate(0).prove(provenIdentity<GatewayPeerIdentity>());
    run.finish(task);
    EXPECT_EQ(run.clock().sleeperCount(), 0u);
    EXPECT_EQ(run.ends().at(0).routeAttempt->end, End::selected);
    EXPECT_EQ(run.lease.closed, 0);
    EXPECT_EQ(run.candidate(0).closeCount(), 0);
    EXPECT_NE(run.stage().stream().connectionPath(), std::nullopt);
}

TEST(DirectRouteStage, AFailedAttemptLeavesTheOthersRunningAndTheLastFailureEndsTheStart) {
    PairedRun run(2);
    auto task = run.start();
    run.awaitHandshakes(2);
    run.candidate(1).refuse(std::make_exception_ptr(PeerTLSFailure(PeerTLSError::authenticationFailed)));
    // Waits for the first refusal to be recorded before the second is given. Without this the
    // order of the two failures would be open, and the test could not say which one is last.
    runtime::testing::waitUntil([&] { return run.ends().size() == 1; }, "the refused attempt ends");
    EXPECT_EQ(run.ends().at(1).routeAttempt->end, End::failed);
    run.candidate(0).refuse(std::make_exception_ptr(PairingFailure(PairingError::invalidProof)));
    auto failure = run.failureOf(task);
    // The expected error is a PairingFailure, for which peerTLSErrorOf would return nullopt, so it
    // is caught here directly. The start reports invalidProof, the last failure, and not the
    // earlier authenticationFailed.
    try {
        std::rethrow_exception(failure);
    } catch (const PairingFailure& last) {
        EXPECT_EQ(last.code(), PairingError::invalidProof);
    } catch (...) {
        ADD_FAILURE() << "not the last failure";
    }
    EXPECT_EQ(run.lease.closed, 1);
}

TEST(DirectRouteStage, ALeaseNoLongerCurrentDialsNothing) {
    PairedRun run(2);
    // The lease can still be acquired but no longer counts as current when dialling is due. Both
    // attempts get an end event and hold no ticket, though neither was dialled.
    run.lease.current = false;
    auto task = run.start();
    EXPECT_EQ(peerTLSErrorOf(run.failureOf(task)), PeerTLSError::closed);
    EXPECT_EQ(run.lease.dialled, 0);
    EXPECT_EQ(run.activeTickets(), 0u);
    EXPECT_EQ(run.ends().size(), 2u);
}

TEST(DirectRouteStage, ABudgetRefusalEndsOnlyThatAttempt) {
    PairedRun run(2);
    // The first test shows four tickets active at once. With three taken here, one of the two
    // candidates is admitted and the other is refused for capacity.
    auto occupied = run.occupyBudget(3);
    auto task = run.start();
    run.awaitHandshakes(1);
    runtime::testing::waitUntil([&] { return run.ends().size() == 1; }, "the refused attempt ends");
    const auto ends = run.ends();
    // Which candidate is refused is not fixed, so its index comes from the map key, and 1 -
    // refused names the admitted one. The names bound here refer into the local map, which
    // therefore has to outlive them.
    const auto& [refused, end] = *ends.begin();
    EXPECT_EQ(end.routeAttempt->end, End::failed);
    EXPECT_EQ(end.failure, Event::Failure::capacity);
    EXPECT_EQ(run.candidate(refused).handshakes(), 0);
    run.candidate(1 - refused).prove(provenIdentity<GatewayPeerIdentity>());
    run.finish(task);
    for (UUID ticket : occupied) run.releaseTicket(ticket);
}

TEST(DirectRouteStage, APathChangeBeforeTheSelectionClosesEverything) {
    PairedRun run(2);
    auto task = run.start();
    run.awaitHandshakes(2);
    // While the start is still pending, a path change cancels it, so the caller gets a
    // cancellation. After the selection the same change shows up as closed on the stream instead.
    run.lease.changePath();
    EXPECT_TRUE(runtime::isTaskCancellation(run.failureOf(task)));
    EXPECT_EQ(run.lease.closed, 1);
    for (const auto& [index, end] : run.ends()) EXPECT_EQ(end.routeAttempt->end, End::cancelled) << index;
}

TEST(DirectRouteStage, APathChangeDuringTheLeaseAcquisitionClosesTheNewLease) {
    PairedRun run(2);
    // The change arrives while the lease is still being acquired, when the stage has no lease to
    // close yet. It must close the lease once it arrives, before dialling or recording anything.
    run.lease.changesWhileAcquiring = true;
    auto task = run.start();
    EXPECT_EQ(peerTLSErrorOf(run.failureOf(task)), PeerTLSError::closed);
    EXPECT_EQ(run.lease.closed, 1);
    EXPECT_EQ(run.lease.dialled, 0);
    EXPECT_EQ(run.eventCount(), 0u);
}

TEST(DirectDiscoveryRecording, RecordsOneChangedEventOfTheDirectRoad) {
    testing::RecordedEvents recorded;
    DirectRouteDiscoveryDiagnostics diagnostics;
    diagnostics.reason = DirectRouteDiscoveryDiagnostics::Reason::sourceMismatch;
    diagnostics.advertisedCandidates = 3;
    recordDirectDiscovery(diagnostics);
    recordDirectDiscovery(diagnostics);
    auto events = recorded.events();
    ASSERT_EQ(events.size(), 2u);
    const Event& event = events[0];
    // Recording equal diagnostics twice gives two events with different attempt identifiers, so
    // repeated reports are not merged.
    EXPECT_NE(event.attempt, events[1].attempt);
    EXPECT_EQ(event.stage, Event::Stage::routeAttempt);
    EXPECT_EQ(event.outcome, Event::Outcome::changed);
    EXPECT_EQ(event.routeAttempt,
              (RouteAttemptDiagnostics{RouteAttemptDiagnostics::Transport::mappedTCP, std::nullopt, std::nullopt}));
    EXPECT_EQ(event.directDiscovery, diagnostics);
    EXPECT_FALSE(event.failure || event.elapsedMilliseconds || event.systemErrorDomain || event.networkRoute);
}

}  // namespace
}  // namespace vantely
