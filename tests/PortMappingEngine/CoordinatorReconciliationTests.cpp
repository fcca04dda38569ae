// Journal records that no slot owns: removed through their provider on the
// current network, or given up once the router can no longer hold them.

#include <gtest/gtest.h>

#include "PortMappingEngine/JournalExpiryBound.hpp"
#include "tests/PortMappingEngine/CoordinatorTesting.hpp"

namespace vantely {
namespace {

using namespace testing;
using State = JournalRecord::State;

class CoordinatorReconciliationTest : public CoordinatorTest {
protected:
    std::vector<UUID> journaledOperations() {
        std::vector<UUID> operations;
        for (const auto& record : await(journal_->allRecords())) operations.push_back(record.operation);
        return operations;
    }
};

/// A record that an earlier run made on another network.
JournalRecord foreignRecord(UUID operation, const MappingIntent& intent = tcpIntent()) {
    auto record = leftoverRecord(operation, State::installed, intent);
    // Differing from the fingerprint of the current network is what bars the provider from being
    // asked; such a record can only wait for its bound.
    record.fingerprint = NetworkFingerprint{"10.0.0.1|wlan0|10.0.0.2"};
    return record;
}

// The records go in with the larger operation first, so the order of removal cannot come from the
// order of insertion.
TEST_F(CoordinatorReconciliationTest, LeftoversOfOneDomainAreRemovedInOperationOrderBeforeItsSlotStarts) {
    const auto later = leftoverRecord(operationNumbered(0x20), State::installed);
    const auto earlier = leftoverRecord(operationNumbered(0x10), State::installed);
    startCoordinator({later, earlier});
    auto pcp = pcpProvider();
    pcp->attempts.script({ScriptedProvider::Install{40001}});
    apply(homePlan(1, {pcp}));
    auto wanted = demand();
    EXPECT_EQ(nextObservations(2), (Observations{requested(tcpIntent(), 1), uncertainIn(homeDomain())}));

    // Each removal is held open until resumed. While the first is unanswered, the second must not
    // have been asked for, and no attempt may go out until both are gone.
    auto first = nextCall(pcp->removals);
    EXPECT_EQ(pcp->removalsAsked(), std::vector<UUID>{earlier.operation});
    first.resume(RemovalOutcome::removed());
    auto second = nextCall(pcp->removals);
    EXPECT_EQ(pcp->removalsAsked(), (std::vector<UUID>{earlier.operation, later.operation}));
    EXPECT_TRUE(pcp->attemptsMade().empty()) << "the slot started beside a leftover";
    second.resume(RemovalOutcome::removed());
    // The domain is reported resolved once, after its last leftover, and the slot then announces
    // its request a second time under the same generation.
    const auto seen = nextObservations(3);
    EXPECT_EQ(seen, (Observations{resolvedIn(homeDomain()), requested(tcpIntent(), 1),
                                  installed(tcpIntent(), pcp->installed().at(0)->lease())}));
}

TEST_F(CoordinatorReconciliationTest, AnotherNetworksRecordIsGivenUpWithoutTheRouterOnceItsBoundHasPassed) {
    const auto foreign = foreignRecord(operationNumbered(1));
    startCoordinator({foreign});
    auto pcp = pcpProvider();
    apply(homePlan(1, {pcp}));
    // The first pass kept it, so the timer waits twice the interval.
    EXPECT_EQ(sleepOnceAsleep(), 120s);
    // The clock must already show the bound when the woken pass reads it, so it moves before the
    // sleeper wakes.
    setWallClock(*computedExpiryBound(foreign));
    wakeSleeper();
    EXPECT_EQ(nextObservation(), resolvedIn(homeDomain()));
    EXPECT_TRUE(pcp->removalsAsked().empty());
    EXPECT_TRUE(journaledOperations().empty());
    const auto snapshot = await(coordinator_->snapshot());
    EXPECT_TRUE(snapshot.unowned.empty());
    EXPECT_FALSE(snapshot.reconcileTimerArmed) << "a timer with nothing to reconcile";
    EXPECT_EQ(clock_.sleeperCount(), 0u);
}

// Both records belong to the current network, so the first pass asks the provider about each and
// keeps both. The installed record has a computable bound; the merely intended one has none, so no
// passage of time ends it.
TEST_F(CoordinatorReconciliationTest, AfterTheNetworkIsForgottenOnlyExpiryEndsARecordAndOneWithoutABoundStays) {
    const auto bounded = leftoverRecord(operationNumbered(1), State::installed, tcpIntent(40000));
    const auto unbounded = leftoverRecord(operationNumbered(2), State::intended, tcpIntent(40001));
    startCoordinator({bounded, unbounded});
    auto pcp = pcpProvider();
    pcp->removals.answerRestWith(RemovalOutcome::unconfirmed());
    apply(homePlan(1, {pcp}));
    // The timer sleeps once a pass has ended, so waiting for it here means both removals have been
    // answered.
    sleepOnceAsleep();
    EXPECT_EQ(pcp->removalsAsked(), (std::vector<UUID>{bounded.operation, unbounded.operation}));

    // Forgetting the network starts the next pass itself, so the clock has to stand at the bound
    // beforehand. Reaching the bound exactly is enough.
    setWallClock(*computedExpiryBound(bounded));
    EXPECT_EQ(await(coordinator_->forgetNetwork()), NetworkGeneration(2));
    EXPECT_EQ(nextObservation(), resolvedIn(homeDomain(tcpIntent(40000))));
    EXPECT_EQ(pcp->removalsAsked().size(), 2u) << "a provider was asked without a network";
    EXPECT_EQ(journaledOperations(), std::vector<UUID>{unbounded.operation});
    EXPECT_EQ(await(coordinator_->snapshot()).unowned, std::vector<UUID>{unbounded.operation});
}

/// What the owner answers for a record whose bound has passed, and whether
/// the record is given up afterwards.
struct PassedBound {
    const char* label;
    std::function<RemovalOutcome(JournalDate now)> outcome;
    bool givenUp;

    friend void PrintTo(const PassedBound& row, std::ostream* out) { *out << row.label; }
};

class CoordinatorPassedBoundTest : public CoordinatorReconciliationTest,
                                   public ::testing::WithParamInterface<PassedBound> {};

// A passed bound is no shortcut while the record's own network is current: the provider is asked
// once, and its answer comes first.
TEST_P(CoordinatorPassedBoundTest, StillGoesToTheOwnerFirst) {
    auto expired = leftoverRecord(operationNumbered(1), State::installed);
    // Dated 10,000 seconds back so that the computed bound already lies behind the start of the
    // test.
    expired.updatedAt = startOfTest.advanced(-10'000);
    startCoordinator({expired});
    auto pcp = pcpProvider();
    apply(homePlan(1, {pcp}));
    nextCall(pcp->removals).resume(GetParam().outcome(startOfTest));
    EXPECT_EQ(pcp->removalsAsked(), std::vector<UUID>{expired.operation});
    if (GetParam().givenUp) {
        EXPECT_EQ(nextObservation(), resolvedIn(homeDomain()));
        EXPECT_TRUE(journaledOperations().empty());
    } else {
        // Nothing is observed for a record that stays, so the sleeping timer serves as the sign
        // that the pass is over.
        sleepOnceAsleep();
        EXPECT_EQ(await(coordinator_->snapshot()).unowned, std::vector<UUID>{expired.operation});
    }
}

// Unconfirmed leaves the passed bound in force, which ends the record. An answer of 600 seconds
// ahead replaces that bound with one still to come, so the record stays.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CoordinatorPassedBoundTest,
    ::testing::Values(PassedBound{"Removed", [](JournalDate) { return RemovalOutcome::removed(); }, true},
                      PassedBound{"Unconfirmed", [](JournalDate) { return RemovalOutcome::unconfirmed(); }, true},
                      PassedBound{"ALaterBoundStored",
                                  [](JournalDate now) { return RemovalOutcome::expiresBy(now.advanced(600)); }, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CoordinatorReconciliationTest, CallsDuringAPassMakeExactlyOneMorePassWithTheFirstCallsTime) {
    const auto owned = leftoverRecord(operationNumbered(0x10), State::intended, tcpIntent(40000));
    const auto foreign = foreignRecord(operationNumbered(0x20), tcpIntent(40001));
    startCoordinator({owned, foreign});
    auto pcp = pcpProvider();
    apply(homePlan(1, {pcp}));
    // Holding this answer keeps the first pass running while the applies below come in.
    auto firstPass = nextCall(pcp->removals);
    // Had a later call's time counted, the foreign record would be given up.
    setWallClock(*computedExpiryBound(foreign));
    for (std::uint64_t generation = 2; generation <= 4; ++generation) apply(homePlan(generation, {pcp}));
    // Behind the three applies on the strand: each has asked for a reconciliation.
    await(coordinator_->currentPlan());
    firstPass.resume(RemovalOutcome::unconfirmed());
    nextCall(pcp->removals).resume(RemovalOutcome::unconfirmed());
    // Each pass that removes nothing doubles the 60 s interval: 120 s after the first, 240 s after
    // the second. A pass per apply would have doubled it further.
    EXPECT_EQ(sleepOnceAsleep(), 240s) << "two passes that kept both records";
    EXPECT_EQ(pcp->removalsAsked(), (std::vector<UUID>{owned.operation, owned.operation}));
    // The extra pass judged the foreign record by the time of the call that began the first pass,
    // which lies before its bound.
    EXPECT_EQ(journaledOperations(), (std::vector<UUID>{owned.operation, foreign.operation}));
}

}  // namespace
}  // namespace vantely
