/*
 * Checks when the core starts, keeps, replaces and stops its follower, and which network
 * observations it still takes in afterwards. Tests steer it from two sides: the scripted engine
 * says whether records are left and ends runs, while the fixture's clock wakes the core's sleeps
 * at exact times. Results are read from the activity list, the snapshot and the engine's log.
 * Steps on the follower's side are awaited with eventually(), since they finish on their own time.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "tests/VantelyLinkMapping/ServiceCoreTesting.hpp"

namespace vantely::testing {
namespace service_core_following {

using Calls = std::vector<std::string>;

const UUID client = connectionNumbered(0x10);

MappingObservation requested(std::uint16_t port, std::uint64_t generation) {
    return MappingObservation{MappingObservation::Requested{tcpIntentOn(port), NetworkGeneration(generation)}};
}

class CoreFollowingTest : public ServiceCoreTest {
protected:
    bool saw(const std::string& call) const { return countOf(call) > 0; }
    std::ptrdiff_t countOf(const std::string& call) const {
        // One copy supplies both iterators. Entries are compared whole, so "follow" does not count
        // "follow all".
        const auto calls = engine_->calls();
        return std::count(calls.begin(), calls.end(), call);
    }
};

TEST_F(CoreFollowingTest, CleanUpFollowingRechecksEvery5SecondsAndStopsAtExactly600) {
    engine_->setHasRecords(true);
    makeCore();
    stateOf(hello(client));
    EXPECT_EQ(activity(), std::vector<bool>{true});
    flushPublication();
    // Wakes the re-check at 5, 10 and so on up to 595 s, 119 times; the 120th, at 600 s, stops it.
    // Records are reported throughout, so it is the time limit that ends the following and not an
    // empty journal.
    for (int seconds = 5; seconds < 600; seconds += 5) wakeLoneSleeperAt(std::chrono::seconds(seconds));
    EXPECT_EQ(activity(), std::vector<bool>{true}) << "stopped before 600 s";
    EXPECT_EQ(snapshot().service, Service::following);
    wakeLoneSleeperAt(600s);
    // The network is forgotten once the follower has stopped.
    ASSERT_TRUE(eventually([&] { return saw("forget"); }));
    EXPECT_EQ(activity(), (std::vector<bool>{true, false}));
    EXPECT_EQ(snapshot().service, Service::idle);
}

TEST_F(CoreFollowingTest, TheFirstRecheckThatFindsTheJournalEmptyStopsAndForgets) {
    engine_->setForgetAnswer(NetworkGeneration(7));
    makeCore();
    stateOf(hello(client));
    stateOf(declare(client, 1, {demandSpec(1, 40000)}));
    ASSERT_TRUE(takesIn(requested(40000, 6)));
    EXPECT_TRUE(snapshot().network.has_value());

    engine_->setHasRecords(true);
    stateOf(declare(client, 2, {}));
    EXPECT_EQ(snapshot().service, Service::following) << "stopped with records left";
    flushPublication();
    wakeLoneSleeperAt(5s);
    // The next sleep shows that the 5 s re-check is over. Clearing the records before that could
    // let the earlier re-check see the empty journal.
    awaitOnlySleeperAt(10s);
    engine_->setHasRecords(false);
    wakeLoneSleeperAt(10s);
    ASSERT_TRUE(eventually([&] { return saw("forget"); }));
    EXPECT_EQ(activity(), (std::vector<bool>{true, false}));
    const auto state = snapshot();
    EXPECT_EQ(state.service, Service::idle);
    EXPECT_FALSE(state.network.has_value());
    // What the forgotten network's generations still report is stale.
    EXPECT_FALSE(takesIn(requested(40000, 7)));
    // The forget answered 7, so 7 itself is stale and 8 is the first generation taken in.
    EXPECT_TRUE(takesIn(requested(40000, 8)));
}

TEST_F(CoreFollowingTest, AForgetThatAnswersNothingKeepsTheGenerationForgottenBefore) {
    engine_->setForgetAnswer(NetworkGeneration(7));
    makeCore();
    stateOf(hello(client));
    stateOf(declare(client, 1, {demandSpec(1, 40000)}));
    stateOf(declare(client, 2, {}));
    // Set after the first forget has delivered its 7, so the second one answers nothing and must
    // not wipe that bound.
    engine_->setForgetAnswer(std::nullopt);
    stateOf(declare(client, 3, {demandSpec(1, 40000)}));
    stateOf(declare(client, 4, {}));
    EXPECT_EQ(countOf("forget"), 2);
    EXPECT_FALSE(takesIn(requested(40000, 7)));
    EXPECT_TRUE(takesIn(requested(40000, 8)));
}

TEST_F(CoreFollowingTest, ADemandWhileARecheckSleepsCancelsTheRecheck) {
    engine_->setHasRecords(true);
    makeCore();
    stateOf(hello(client));
    flushPublication();
    // Makes sure the re-check is asleep before the demand arrives, or there would be nothing to
    // cancel.
    awaitOnlySleeperAt(5s);
    stateOf(declare(client, 1, {demandSpec(1, 40000)}));
    flushPublication();
    ASSERT_TRUE(eventually([&] { return clock_.sleeperCount() == 0; })) << "the re-check still sleeps";
    EXPECT_EQ(activity(), std::vector<bool>{true}) << "the follower was replaced";
}

TEST_F(CoreFollowingTest, APolicyChangeReplacesTheFollowerThroughIdle) {
    makeCore();
    stateOf(hello(client));
    stateOf(declare(client, 1, {demandSpec(1, 40000)}));
    // Waits for the first run to be logged, so that the policy change replaces a follower that is
    // really running.
    ASSERT_TRUE(eventually([&] { return saw("follow pcp+upnp"); }));
    const auto state = stateOf(hello(client, true));
    EXPECT_EQ(state.service, Service::following);
    EXPECT_EQ(state.policy, MappingPolicy{true});
    EXPECT_EQ(activity(), (std::vector<bool>{true, false, true}));
    ASSERT_TRUE(eventually([&] { return saw("follow all"); }));
    EXPECT_TRUE(saw("follow cancelled"));
    EXPECT_FALSE(saw("forget")) << "the network was forgotten between the followers";
}

TEST_F(CoreFollowingTest, AFollowerThatEndsByItselfFollowsAgainAfterGrowingPauses) {
    makeCore();
    stateOf(hello(client));
    stateOf(declare(client, 1, {demandSpec(1, 40000)}));
    flushPublication();
    // Wake-ups take absolute times, so the pauses are added up: 1, 3 and 7 s after the start.
    auto elapsed = clock_.now().time_since_epoch();
    for (auto pause : {1s, 2s, 4s}) {
        // endFollowRun() does nothing without a run, so the next one must have begun.
        ASSERT_TRUE(eventually([&] { return engine_->isFollowing(); }));
        engine_->endFollowRun();
        elapsed += pause;
        wakeLoneSleeperAt(elapsed);
    }
    ASSERT_TRUE(eventually([&] { return engine_->isFollowing(); }));
    // The first run and three restarts. The activity list keeps its single true, since the pauses
    // do not count as stopping.
    EXPECT_EQ(countOf("follow pcp+upnp"), 4);
    EXPECT_EQ(activity(), std::vector<bool>{true});
    EXPECT_EQ(snapshot().service, Service::following);
}

}  // namespace service_core_following
}  // namespace vantely::testing
