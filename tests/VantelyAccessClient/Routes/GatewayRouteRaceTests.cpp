/*
 * Races several scripted connection attempts on a virtual clock and checks which one wins, how the
 * losers end and what the race tells its owner. A bed builds the race, spawns its run on a test
 * loop and keeps the recorded events and selections behind a mutex. Order matters in the tests:
 * make the race, start it, wait until the expected starts or sleepers exist, and only then answer
 * a road or advance the clock. Outcomes are read from the task's result or failure, from the
 * recorded spans and from the close counters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Records/TemporaryGatewayPeerIdentity.hpp"
#include "VantelyAccessClient/Routes/GatewayRouteRace.hpp"
#include "VantelyAccessClient/Transport/GatewayPeerIdentity.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Routes/ScriptedRoutes.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
namespace asio = runtime::asio;
using Identity = GatewayPeerIdentity;
using Race = GatewayRouteRace<Identity>;
using Attempt = RouteAttempt<Identity>;
using Road = testing::ScriptedRoad<Identity>;
using Transport = RouteAttemptDiagnostics::Transport;
using End = RouteAttemptDiagnostics::End;
using runtime::testing::waitUntil;

// The random deviceID is what makes two identities unequal, so a test can tell from the returned
// identity which attempt won.
Identity device() {
    Identity identity;
    identity.deviceID = UUID::random();
    return identity;
}

const InternetRouteSelection overRelay{InternetRouteSelection::Relay{}};
const InternetRouteSelection overLocalNetwork{InternetRouteSelection::LocalNetwork{}};

std::exception_ptr peerTLS(PeerTLSError error) { return std::make_exception_ptr(PeerTLSFailure(error)); }

/// A start that answers after `after` on the race's clock: the identity, or
/// the error when one is given.
asio::awaitable<Attempt::Result> answerAfter(runtime::Clock clock, runtime::Clock::duration after, Identity identity,
                                              std::exception_ptr error) {
    auto sleeping = clock.sleep(after);
    co_await std::move(sleeping);
    // The error is looked at only after the sleep, so a failing start takes just as long to answer
    // as a succeeding one. A null pointer means success.
    if (error) std::rethrow_exception(error);
    co_return Attempt::Result{std::move(identity), overRelay};
}

/// One race on a virtual clock, with what it told its callbacks and recorder.
struct RaceBed {
    runtime::testing::TestLoop loop;
    runtime::VirtualClock virtualClock;
    std::shared_ptr<Race> race;
    // Atomic, so a test can read the count whichever thread runs the callback.
    std::atomic<int> onCloseCalls{0};
    /// Also run by onClose, when set.
    std::function<void()> atClose;

    // Must run before start(), which copies the race pointer. The race gets its time from
    // virtualClock, so delays and time limits pass only when a test advances that clock.
    void make(std::vector<Attempt> attempts) {
        Race::Options options;
        options.clock = virtualClock.clock();
        options.record = [this](const AccessDiagnosticEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        };
        race = Race::create(
            std::move(attempts),
            [this](const InternetRouteSelection& selection) {
                std::lock_guard lock(mutex_);
                selections_.push_back(selection);
            },
            [this] {
                // Counted before the hook runs, so a hook that reads the counter already sees the
                // current call.
                ++onCloseCalls;
                if (atClose) atClose();
            },
            std::move(options));
    }

    runtime::Task<Identity> start() {
        // The closure takes its own shared_ptr, so the spawned run does not depend on the bed's
        // pointer staying set.
        return runtime::spawn(loop.executor(), [race = race]() -> asio::awaitable<Identity> {
            auto running = race->run();
            Identity identity = co_await std::move(running);
            co_return identity;
        });
    }

    // Waits for the task and gives the case of E it failed with, or an empty optional when it
    // succeeds; the time limit test compares against both outcomes.
    template <NamedEnum E>
    std::optional<E> failureOf(const runtime::Task<Identity>& task) {
        return testing::failureCaseOf<E>([&] { loop.wait(task); });
    }

    /// How each road's span ended, by its transport; a road that recorded
    /// anything but one start and one end shows up as missing.
    std::map<Transport, End> ends() const {
        // Every event adds to its transport's count, but only an end event fills the result. Each
        // recorded event must carry a routeAttempt, since it is read without a check.
        std::lock_guard lock(mutex_);
        std::map<Transport, int> counts;
        std::map<Transport, End> ends;
        for (const auto& event : events_) {
            ++counts[event.routeAttempt->transport];
            if (event.routeAttempt->end) ends[event.routeAttempt->transport] = *event.routeAttempt->end;
        }
        // One start and one end make a count of 2. A start with two ends gives 3 and is dropped.
        // Two roads sharing a transport would reach 4 and be dropped as well, so roads whose ends
        // are checked need distinct transports.
        for (const auto& [transport, count] : counts)
            if (count != 2) ends.erase(transport);
        return ends;
    }
    std::size_t eventCount() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    std::vector<InternetRouteSelection> selections() const {
        std::lock_guard lock(mutex_);
        return selections_;
    }

private:
    // Guards events_ and selections_, which the callbacks write while tests read them; mutable so
    // that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<AccessDiagnosticEvent> events_;
    std::vector<InternetRouteSelection> selections_;
};

TEST(GatewayRouteRace, AnEmptyListIsUnavailableAndClosesTheRaceOnce) {
    RaceBed bed;
    bed.make({});
    // With no attempt there is no attempt error to pass on, so the failure is a PairingError here
    // and not the PeerTLSError seen when a closed race is run.
    EXPECT_EQ(bed.failureOf<PairingError>(bed.start()), PairingError::unavailable);
    EXPECT_EQ(bed.onCloseCalls, 1);
    // The failed run has already used up the one onClose call, so an explicit close afterwards
    // must not add another.
    bed.race->close();
    EXPECT_EQ(bed.onCloseCalls, 1);
}

TEST(GatewayRouteRace, OfTwoAlmostTogetherExactlyOneIsSelectedAndTheOtherStandsDown) {
    RaceBed bed;
    Road local, mapped;
    bed.make({local.attempt(Transport::localTCP), mapped.attempt(Transport::mappedTCP)});
    auto task = bed.start();
    // Both starts have to be under way before either answers; otherwise one road could win before
    // its rival had begun and nothing would be contested.
    waitUntil([&] { return local.starts() == 1 && mapped.starts() == 1; });
    Identity first = device(), second = device();
    local.succeed(first, overLocalNetwork);
    mapped.succeed(second, overRelay);
    // Either may claim first; exactly one wins and the other stands down.
    Identity winner = bed.loop.wait(task);
    // The expectations below are all derived from localWon, so an identity that matches neither
    // road has to stop the test here.
    ASSERT_TRUE(winner == first || winner == second);
    const bool localWon = winner == first;

    const End localEnd = localWon ? End::selected : End::superseded;
    const End mappedEnd = localWon ? End::superseded : End::selected;
    EXPECT_EQ(bed.ends(), (std::map<Transport, End>{{Transport::localTCP, localEnd}, {Transport::mappedTCP, mappedEnd}}));
    EXPECT_EQ(bed.selections(), std::vector<InternetRouteSelection>{localWon ? overLocalNetwork : overRelay});
    // The winner's count is exact because its stream must remain usable. The loser's is only a
    // lower bound, as standing down may close its stream more than once.
    EXPECT_EQ((localWon ? local : mapped).closeCount(), 0);
    EXPECT_GE((localWon ? mapped : local).closeCount(), 1);
    EXPECT_EQ(bed.onCloseCalls, 0);
}

TEST(GatewayRouteRace, AnAttemptStillInItsDelayIsSupersededWithoutStarting) {
    RaceBed bed;
    Road quick, delayed;
    bed.make({quick.attempt(Transport::localTCP), delayed.attempt(Transport::adaptive, 5s)});
    auto task = bed.start();
    // The single sleeper is the five second delay of the second road. The clock is never advanced
    // in this test, so that delay cannot run out by itself.
    waitUntil([&] { return quick.starts() == 1 && bed.virtualClock.sleeperCount() == 1; });
    quick.succeed(device(), overLocalNetwork);
    bed.loop.wait(task);

    EXPECT_EQ(delayed.starts(), 0);
    EXPECT_GE(delayed.closeCount(), 1);
    // No sleeper left means the pending delay was cancelled along with its attempt, not merely
    // ignored.
    EXPECT_EQ(bed.virtualClock.sleeperCount(), 0u);
    // The road was never started, yet it still has a full span: ends() would have dropped it
    // without two events.
    EXPECT_EQ(bed.ends().at(Transport::adaptive), End::superseded);
}

TEST(GatewayRouteRace, TheTimeLimitDecidesOnlyWhatEndsAtOrAfterIt) {
    // answerAfter serves twice: as the time the start sleeps and as the amount the clock is
    // advanced. An empty failure means that the run is expected to succeed.
    struct Case {
        const char* name;
        runtime::Clock::duration answerAfter;
        std::exception_ptr error;
        std::optional<PeerTLSError> failure;
        End end;
    };
    for (const Case& c : {
             Case{"returns before its deadline", 2s, nullptr, std::nullopt, End::selected},
             Case{"returns exactly at its deadline", 3s, nullptr, PeerTLSError::timedOut, End::timedOut},
             Case{"fails before its deadline", 1s, peerTLS(PeerTLSError::authenticationFailed),
                  PeerTLSError::authenticationFailed, End::failed},
         }) {
        SCOPED_TRACE(c.name);
        RaceBed bed;
        Attempt attempt;
        attempt.transport = Transport::adaptive;
        attempt.timeout = 3s;
        // The clock and the case are captured by value, so the start does not refer back to the
        // loop variable.
        attempt.start = [clock = bed.virtualClock.clock(), c] { return answerAfter(clock, c.answerAfter, device(), c.error); };
        bed.make({std::move(attempt)});
        auto task = bed.start();
        waitUntil([&] { return bed.virtualClock.sleeperCount() == 2; });  // the start and its timer
        // Against the 3s limit, advancing 2s wakes only the start, which wins. Advancing 3s makes
        // the start and the timer due together, and the limit prevails. Advancing 1s wakes a start
        // that fails, and its own error comes through.
        bed.virtualClock.advance(c.answerAfter);
        EXPECT_EQ(bed.failureOf<PeerTLSError>(task), c.failure);
        EXPECT_EQ(bed.ends().at(Transport::adaptive), c.end);
    }
}

TEST(GatewayRouteRace, AStartThatNeverAnswersTimesOutWithItsStreamClosed) {
    RaceBed bed;
    Road silent;
    bed.make({silent.attempt(Transport::mappedTCP, 0s, 4s)});
    auto task = bed.start();
    // The road has no delay and its scripted start does not sleep on this clock, so the one
    // sleeper is the timer of the 4s limit. Advancing before it exists would not be a test of the
    // limit.
    waitUntil([&] { return silent.starts() == 1 && bed.virtualClock.sleeperCount() == 1; });
    bed.virtualClock.advance(4s);
    // The closed stream fails the start with its own error; the time limit speaks.
    EXPECT_EQ(bed.failureOf<PeerTLSError>(task), PeerTLSError::timedOut);
    EXPECT_EQ(bed.ends().at(Transport::mappedTCP), End::timedOut);
    EXPECT_GE(silent.closeCount(), 1);
}

TEST(GatewayRouteRace, WhenAllFailTheErrorOfTheLastListedAttemptSpeaks) {
    RaceBed bed;
    Road a, b, c;
    bed.make({a.attempt(Transport::localTCP), b.attempt(Transport::mappedTCP), c.attempt(Transport::adaptive)});
    auto task = bed.start();
    waitUntil([&] { return a.starts() == 1 && b.starts() == 1 && c.starts() == 1; });
    // The last listed road fails first and the others after it, so a race that reported the most
    // recent failure would give denied or authenticationFailed. Getting protocolMismatch shows
    // that list position decides, not arrival.
    c.fail(peerTLS(PeerTLSError::protocolMismatch));
    a.fail(peerTLS(PeerTLSError::authenticationFailed));
    b.fail(std::make_exception_ptr(PairingFailure(PairingError::denied)));
    EXPECT_EQ(bed.failureOf<PeerTLSError>(task), PeerTLSError::protocolMismatch);
    EXPECT_EQ(bed.ends(), (std::map<Transport, End>{
                              {Transport::localTCP, End::failed},
                              {Transport::mappedTCP, End::failed},
                              {Transport::adaptive, End::failed},
                          }));
    EXPECT_EQ(bed.onCloseCalls, 1);
    EXPECT_GE(a.closeCount() + b.closeCount() + c.closeCount(), 3);
}

TEST(GatewayRouteRace, AnAttemptWithoutTransportRacesAndRecordsNothing) {
    RaceBed bed;
    Road road;
    bed.make({road.attempt(std::nullopt)});
    auto task = bed.start();
    waitUntil([&] { return road.starts() == 1; });
    Identity identity = device();
    road.succeed(identity, overRelay);
    EXPECT_EQ(bed.loop.wait(task), identity);
    // Spans are keyed by transport, so an attempt without one leaves no events at all, while its
    // selection is still reported to the owner.
    EXPECT_EQ(bed.eventCount(), 0u);
    EXPECT_EQ(bed.selections(), std::vector<InternetRouteSelection>{overRelay});
}

TEST(GatewayRouteRace, ClosingTwiceClosesTheStreamsAndTellsTheOwnerOnce) {
    RaceBed bed;
    Road a, b;
    bed.make({a.attempt(Transport::localTCP), b.attempt(Transport::adaptive)});
    // The race is closed before it has ever run. Each road's stream is closed even though no start
    // took place, and the second call must leave all counters at 1.
    bed.race->close();
    bed.race->close();
    EXPECT_EQ(a.closeCount(), 1);
    EXPECT_EQ(b.closeCount(), 1);
    EXPECT_EQ(bed.onCloseCalls, 1);
    // A closed race does not run.
    EXPECT_EQ(bed.failureOf<PeerTLSError>(bed.start()), PeerTLSError::closed);
    EXPECT_EQ(a.starts(), 0);
}

TEST(GatewayRouteRace, ReleasingTheLastReferenceClosesTheRace) {
    RaceBed bed;
    Road road;
    bed.make({road.attempt(Transport::localTCP)});
    // The stream shares ownership of the race, so dropping the bed's pointer next is not enough to
    // end it.
    GatewayByteStream stream = bed.race->stream();
    bed.race.reset();
    EXPECT_EQ(bed.onCloseCalls, 0);  // the stream still holds the race
    // Assigning an empty stream gives up the last reference. The race then closes itself, which
    // reaches both the owner's callback and the road.
    stream = GatewayByteStream();
    EXPECT_EQ(bed.onCloseCalls, 1);
    EXPECT_EQ(road.closeCount(), 1);
}

TEST(GatewayRouteRace, WithoutAWinnerTheStreamRefusesAndADeadlineClosesTheRace) {
    RaceBed bed;
    Road road;
    bed.make({road.attempt(Transport::localTCP)});
    GatewayByteStream stream = bed.race->stream();
    // The race has not been run, so there is no winner to forward to. Reads and writes fail with
    // closed, while the path and snapshot queries answer with nothing instead of throwing.
    EXPECT_EQ(testing::failureCaseOf<PeerTLSError>([&] { bed.loop.run(stream.receiveChunk(16)); }),
              PeerTLSError::closed);
    EXPECT_EQ(testing::failureCaseOf<PeerTLSError>(
                  [&] { bed.loop.run(stream.sendChunk(Bytes{1}, GatewayWritePermit::unrestricted())); }),
              PeerTLSError::closed);
    EXPECT_EQ(stream.connectionPath(), std::nullopt);
    EXPECT_EQ(stream.transportSnapshot(), std::nullopt);
    EXPECT_EQ(bed.onCloseCalls, 0);
    // The deadline lies one second ahead and the clock stands still, yet the race closes at once:
    // with no winning stream there is nothing to hand the deadline to.
    stream.setAuthorizationDeadline(bed.virtualClock.now() + 1s);
    EXPECT_EQ(bed.onCloseCalls, 1);
    EXPECT_EQ(road.closeCount(), 1);
}

TEST(GatewayRouteRace, AfterAWinTheStreamIsTheWinnersAndClosingItClosesEveryRoad) {
    RaceBed bed;
    const GatewayConnectionPath path{GatewayConnectionPath::Kind::mappedTCP, std::nullopt};
    const GatewayTransportBufferSnapshot snapshot{3, 4};
    // The winner's stream is scripted with its own chunk, path and snapshot, so reading the same
    // values through the race's stream proves that the calls are forwarded.
    Road loser, winner(testing::ScriptedRouteStream({Bytes{7, 8}}, path, snapshot));
    bed.make({loser.attempt(Transport::localTCP), winner.attempt(Transport::mappedTCP)});
    auto task = bed.start();
    waitUntil([&] { return winner.starts() == 1; });
    winner.succeed(device(), overRelay);
    bed.loop.wait(task);

    GatewayByteStream stream = bed.race->stream();
    EXPECT_EQ(bed.loop.run(stream.receiveChunk(16)), (Bytes{7, 8}));
    bed.loop.run(stream.sendChunk(Bytes{9}, GatewayWritePermit::unrestricted()));
    EXPECT_EQ(winner.stream().sent(), std::vector<Bytes>{Bytes{9}});
    EXPECT_EQ(stream.connectionPath(), path);
    EXPECT_EQ(stream.transportSnapshot(), snapshot);
    const auto deadline = bed.virtualClock.now() + 30s;
    // Once there is a winner, the deadline reaches its stream unchanged and closes nothing, unlike
    // in a race without one.
    stream.setAuthorizationDeadline(deadline);
    EXPECT_EQ(winner.stream().deadlines(), std::vector<runtime::ContinuousInstant>{deadline});
    EXPECT_EQ(winner.closeCount(), 0);

    // The loser was already closed when it stood down, possibly more than once, so only the
    // increase caused by the close below is compared.
    const int loserClosesBefore = loser.closeCount();
    std::optional<int> winnerClosesAtClose;
    // The hook samples the winner's close count while onClose is running. A value of 0 there and 1
    // afterwards fixes the order, and an optional left empty would fail the check too, showing
    // that the hook never ran.
    bed.atClose = [&] { winnerClosesAtClose = winner.closeCount(); };
    stream.close();
    EXPECT_EQ(winnerClosesAtClose, 0) << "the roads end before the winner's stream closes";
    EXPECT_EQ(winner.closeCount(), 1);
    EXPECT_EQ(loser.closeCount(), loserClosesBefore + 1);
    EXPECT_EQ(bed.onCloseCalls, 1);
    EXPECT_EQ(stream.connectionPath(), std::nullopt);
}

TEST(GatewayRouteRace, ASecondRunFailsClosedAndClosesTheWonRace) {
    RaceBed bed;
    Road road;
    bed.make({road.attempt(Transport::localTCP)});
    auto task = bed.start();
    waitUntil([&] { return road.starts() == 1; });
    road.succeed(device(), overRelay);
    bed.loop.wait(task);
    // A second run does not return the earlier winner. It fails and also takes down the stream
    // that had been won, without starting the road again.
    EXPECT_EQ(bed.failureOf<PeerTLSError>(bed.start()), PeerTLSError::closed);
    EXPECT_EQ(road.closeCount(), 1);
    EXPECT_EQ(bed.onCloseCalls, 1);
    EXPECT_EQ(road.starts(), 1);
}

TEST(GatewayRouteRace, CancellingTheCallerReachesEveryAttemptAndClosesTheRace) {
    RaceBed bed;
    Road starting, waiting, bounded;
    // The three roads cover the states that cancellation must reach: a start with no limit, an
    // attempt still in its 10s delay, and a start bounded by a 20s timer.
    bed.make({starting.attempt(Transport::localTCP), waiting.attempt(Transport::mappedTCP, 10s),
              bounded.attempt(Transport::adaptive, 0s, 20s)});
    auto task = bed.start();
    // Two starts under way and two sleeps: the delay and the time limit's timer.
    waitUntil([&] { return starting.starts() == 1 && bounded.starts() == 1 && bed.virtualClock.sleeperCount() == 2; });
    task.cancel();
    EXPECT_TRUE(runtime::testing::endsAborted(bed.loop, task));

    // The clock was never advanced, so the delay and the timer can only have gone through
    // cancellation.
    EXPECT_EQ(bed.virtualClock.sleeperCount(), 0u);
    EXPECT_EQ(waiting.starts(), 0);
    EXPECT_EQ(bed.ends(), (std::map<Transport, End>{
                              {Transport::localTCP, End::cancelled},
                              {Transport::mappedTCP, End::cancelled},
                              {Transport::adaptive, End::cancelled},
                          }));
    for (const Road* road : {&starting, &waiting, &bounded}) EXPECT_GE(road->closeCount(), 1);
    EXPECT_EQ(bed.onCloseCalls, 1);
    EXPECT_TRUE(bed.selections().empty());
}

TEST(GatewayRouteRace, GuestsRaceTheSameWay) {
    runtime::testing::TestLoop loop;
    testing::ScriptedRoad<TemporaryGatewayPeerIdentity> loser, winner;
    // Both callbacks are null and no options are given, so the race has to work without an owner
    // to tell. Neither attempt asks for a delay or a time limit, so no virtual clock is needed.
    auto race = GatewayRouteRace<TemporaryGatewayPeerIdentity>::create(
        {loser.attempt(std::nullopt), winner.attempt(std::nullopt)}, nullptr, nullptr);
    auto task = runtime::spawn(loop.executor(), [race]() -> asio::awaitable<TemporaryGatewayPeerIdentity> {
        auto running = race->run();
        TemporaryGatewayPeerIdentity identity = co_await std::move(running);
        co_return identity;
    });
    waitUntil([&] { return winner.starts() == 1; });
    TemporaryGatewayPeerIdentity guest;
    guest.invitationID = UUID::random();
    winner.succeed(guest, overRelay);
    EXPECT_EQ(loop.wait(task), guest);
    EXPECT_GE(loser.closeCount(), 1);
}

}  // namespace
}  // namespace vantely
