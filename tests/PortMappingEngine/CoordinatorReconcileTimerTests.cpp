// When the reconcile timer wakes: the interval stretched by the backoff of
// fruitless passes, or shortly after the earliest stored expiry bound.

#include <gtest/gtest.h>

#include "PortMappingEngine/MappingCoordinatorTimings.hpp"
#include "tests/PortMappingEngine/CoordinatorTesting.hpp"

namespace vantely {
namespace {

using namespace testing;

class CoordinatorReconcileBackoffTest : public CoordinatorTest {};

TEST_F(CoordinatorReconcileBackoffTest, DoublesAfterEveryFruitlessPassUpToItsLimitAndFallsBackAfterARemoval) {
    const auto first = leftoverRecord(operationNumbered(1), JournalRecord::State::intended, tcpIntent(40000));
    const auto second = leftoverRecord(operationNumbered(2), JournalRecord::State::intended, tcpIntent(40001));
    startCoordinator({first, second});
    auto pcp = pcpProvider();
    pcp->removals.answerRestWith(RemovalOutcome::unconfirmed());
    apply(homePlan(1, {pcp}));
    // The pass of the plan found the backoff at 1 and kept both records.
    std::vector<std::int64_t> multipliers;
    for (int pass = 0; pass < 7; ++pass) {
        if (pass > 0) wakeSleeper();
        multipliers.push_back(sleepOnceAsleep() / serviceConfiguration().reconcileInterval);
    }
    EXPECT_EQ(multipliers, (std::vector<std::int64_t>{2, 4, 8, 16, 32, 60, 60}));
    EXPECT_EQ(mappingTimings::reconcileBackoffLimit, 60);

    // Only once that pass has ended and its timer sleeps.
    pcp->removals.script({RemovalOutcome::removed()});
    wakeSleeper();
    EXPECT_EQ(nextObservation(), resolvedIn(homeDomain(tcpIntent(40000))));
    EXPECT_EQ(sleepOnceAsleep(), serviceConfiguration().reconcileInterval) << "a pass that removed one";
}

TEST_F(CoordinatorReconcileBackoffTest, AnUnconfirmedReleaseIsReconciledAfterOneInterval) {
    startCoordinator();
    auto pcp = pcpProvider();
    pcp->attempts.script({ScriptedProvider::Install{40001}});
    apply(homePlan(1, {pcp}));
    auto wanted = demand();
    nextObservations(2);
    pcp->installed().at(0)->releases.answerRestWith(RemovalOutcome::unconfirmed());
    await(wanted.release());
    EXPECT_EQ(nextObservation(), cleanupPendingIn(homeDomain()));
    // The plan's pass over nothing had doubled the backoff; the release set it back.
    EXPECT_EQ(sleepOnceAsleep(), serviceConfiguration().reconcileInterval);
    pcp->removals.script({RemovalOutcome::removed()});
    wakeSleeper();
    EXPECT_EQ(nextObservation(), resolvedIn(homeDomain()));
    EXPECT_EQ(pcp->removalsAsked(), std::vector<UUID>{pcp->installed().at(0)->operation()});
}

/// How the owner's removal in the second pass leaves the record, and how
/// long the timer then sleeps with a backoff of 4.
struct TimerWait {
    const char* label;
    std::function<RemovalOutcome(JournalDate passTime)> outcome;
    /// How far the wall clock moved on during the removal.
    double secondsPassedMeanwhile;
    runtime::Clock::duration sleep;

    friend void PrintTo(const TimerWait& row, std::ostream* out) { *out << row.label; }
};

class CoordinatorReconcileTimerTest : public CoordinatorTest, public ::testing::WithParamInterface<TimerWait> {};

TEST_P(CoordinatorReconcileTimerTest, WakesAtTheEarlierOfTheIntervalAndJustAfterTheStoredBound) {
    const TimerWait& row = GetParam();
    startCoordinator({leftoverRecord(operationNumbered(1), JournalRecord::State::intended)});
    auto pcp = pcpProvider();
    apply(homePlan(1, {pcp}));
    nextCall(pcp->removals).resume(RemovalOutcome::unconfirmed());
    wakeSleeper();
    auto removal = nextCall(pcp->removals);
    setWallClock(startOfTest.advanced(row.secondsPassedMeanwhile));
    removal.resume(row.outcome(startOfTest));
    EXPECT_EQ(sleepOnceAsleep(), row.sleep);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, CoordinatorReconcileTimerTest,
    ::testing::Values(TimerWait{"TenSecondsAhead",
                                [](JournalDate now) { return RemovalOutcome::expiresBy(now.advanced(10)); }, 0,
                                10s + mappingTimings::expiryBoundSlack},
                      TimerWait{"PassedMeanwhile",
                                [](JournalDate now) { return RemovalOutcome::expiresBy(now.advanced(10)); }, 20,
                                mappingTimings::expiryBoundSlack},
                      TimerWait{"NoneStored", [](JournalDate) { return RemovalOutcome::unconfirmed(); }, 0, 240s}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vantely
