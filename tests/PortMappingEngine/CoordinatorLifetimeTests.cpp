// A stopped coordinator leaves no task, timer or stream behind, and nothing
// done with it afterwards has any effect.

#include <gtest/gtest.h>

#include "tests/PortMappingEngine/CoordinatorTesting.hpp"

namespace vantely {
namespace {

using namespace testing;

class CoordinatorLifetimeTest : public CoordinatorTest {};

TEST_F(CoordinatorLifetimeTest, StopEndsEveryTaskAndLetsTheCoordinatorGo) {
    auto foreign = leftoverRecord(operationNumbered(1), JournalRecord::State::intended, tcpIntent(40009));
    foreign.fingerprint = NetworkFingerprint{"10.0.0.1|wlan0|10.0.0.2"};
    startCoordinator({foreign});
    auto pcp = pcpProvider();
    pcp->attempts.script({ScriptedProvider::Install{40001}, failedWith("busy")});
    apply(homePlan(1, {pcp}));
    auto holding = demand(tcpIntent(40000));
    nextObservations(2);
    auto retrying = demand(tcpIntent(40001));
    nextObservations(2);
    auto inFlight = demand(tcpIntent(40002));
    nextObservation();
    auto attempt = nextCall(pcp->attempts);
    // The retry timer and the reconcile timer.
    sleepOnceAsleep(2);

    auto stopping = runtime::spawn(peer_.executor(), coordinator_->stop());
    // Stopping waits for the provider call that is still out.
    attempt.resume(ScriptedProvider::Install{40003});
    awaitOn(peer_.executor(), stopping.value());
    EXPECT_EQ(clock_.sleeperCount(), 0u);
    while (await(coordinator_->observations().next())) {
    }

    auto late = demand(tcpIntent(40005));
    await(holding.release());
    apply(homePlan(2, {pcp}));
    EXPECT_EQ(await(coordinator_->forgetNetwork()), std::nullopt);
    EXPECT_EQ(pcp->attemptsMade().size(), 3u);
    EXPECT_EQ(pcp->installed().at(0)->releaseCount(), 0) << "a mapping was released after the end";

    std::weak_ptr<MappingCoordinator> ended = coordinator_;
    coordinator_.reset();
    { auto dropped = std::move(retrying); }
    { auto dropped = std::move(late); }
    { auto dropped = std::move(inFlight); }
    EXPECT_TRUE(eventually([&] { return ended.expired(); })) << "something still holds the coordinator";
}

}  // namespace
}  // namespace vantely
