/*
 * Runs followNetwork against a coordinator while the test plays what surrounds it: route
 * snapshots, probe answers, provider attempts and the clock. A run takes snapshots from a stream,
 * probes the routers of a changed view and applies a plan with the next generation, which the
 * tests wait for. A denied local network, met by a probe or by a mapping attempt, leaves a 15 s
 * sleeper on the virtual clock, and waking it triggers a recheck. Generations, probe counts and
 * sleeper counts together show both what a run did and what it left undone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "PortMappingProviders/FollowNetwork.hpp"
#include "tests/PortMappingEngine/CoordinatorTesting.hpp"
#include "tests/PortMappingProviders/PlannerTesting.hpp"

namespace vantely::testing {
namespace {

using ProbeResult = std::optional<RouterCapability>;

const Router followOtherRouter = plannerRouter("192.168.1.254", "192.168.1.20");
/// The home network with IPv4 only, so every plan probes once.
const RouteSnapshot followHome = plannerSnapshot({plannerIPv4Router});
/// Another snapshot with the same view: the second router is never used.
const RouteSnapshot followHomeAgain = plannerSnapshot({plannerIPv4Router, followOtherRouter});
/// A snapshot whose view differs.
const RouteSnapshot followElsewhere = plannerSnapshot({followOtherRouter});

// Names the home router even where followOtherRouter is probed. The plans still carry the other
// router, so a plan's router comes from the snapshot and not from the answer.
const RouterCapability followAnswered{plannerIPv4Router, plannerAnswered(), ProbeAnswer{}};
const RouterCapability followDeniedAnswer{plannerIPv4Router, plannerDenied(), ProbeAnswer{}};
// Refuses a single mapping attempt, after a plan was applied. followDeniedAnswer instead denies
// the probe, so that its plan has no contexts at all.
const MappingUnavailability followDenial{
    MappingUnavailability::Ineligible{Ineligibility{Ineligibility::LocalNetworkDenied{}}}};

class FollowNetworkTest : public CoordinatorTest {
protected:
    void SetUp() override {
        startCoordinator();
        pcp_ = pcpProvider();
    }

    // Runs use the coordinator, the peer's executor and the clock, so they are cancelled and
    // joined before the base class's TearDown.
    void TearDown() override {
        for (const auto& follower : followers_) {
            follower.cancel();
            await(runtime::joinPastCancellation(follower));
        }
        probes_->answerRestWith(ProbeResult(followAnswered));
        CoordinatorTest::TearDown();
    }

    FollowEnvironment environment() {
        FollowEnvironment environment;
        environment.settledSnapshots = [snapshots = snapshots_] {
            return FollowEnvironment::SnapshotUpdates([snapshots] { return snapshots.next(); });
        };
        // The captures live in the lambda object, not in the coroutine frame, so that object must
        // be alive when the body starts. After the co_await the body touches only locals.
        environment.probe = [probes = probes_, count = probeCount_](
                                Router, InternetAddress, NWInterface) -> runtime::asio::awaitable<ProbeResult> {
            ++*count;
            auto answering = probes->next();
            ProbeResult answer = co_await std::move(answering);
            co_return answer;
        };
        environment.stableIPv6 = scriptedStableIPv6(script_);
        environment.systemInterface = scriptedSystemInterface(script_);
        environment.makePCP = [pcp = pcp_] { return pcp; };
        environment.clock = clock_.clock();
        environment.executor = peer_.executor();
        return environment;
    }

    runtime::Task<void> follow() {
        auto follower =
            runtime::spawn(peer_.executor(), followNetwork(coordinator_, ProviderSelection::pcp, environment()));
        followers_.push_back(follower);
        return follower;
    }

    std::optional<GenerationPlan> currentPlan() { return await(coordinator_->currentPlan()); }
    /// Waits until the coordinator's plan has this generation.
    GenerationPlan planOf(std::uint64_t generation) {
        std::optional<GenerationPlan> plan;
        EXPECT_TRUE(eventually([&] {
            plan = currentPlan();
            return plan && plan->generation == NetworkGeneration(generation);
        })) << "no plan of generation "
            << generation;
        // After a timeout, generation 0 takes the place of the missing plan, which keeps callers
        // from reading an empty optional.
        return plan.value_or(GenerationPlan{NetworkGeneration(0), {}, {}, std::nullopt});
    }
    /// Waits until `count` probes were made.
    void probed(int count) {
        EXPECT_TRUE(eventually([&] { return probeCount_->load() >= count; })) << "no probe " << count;
        EXPECT_EQ(probeCount_->load(), count);
    }
    /// Lets work already posted to the test's thread run.
    void settle() {
        // Each call is a round trip to the coordinator; repeating it gives work that posts further
        // work a turn as well. Checks that nothing happened rely on it.
        for (int round = 0; round < 3; ++round) currentPlan();
    }

    runtime::AsyncStream<RouteSnapshot> snapshots_;
    std::shared_ptr<ScriptedAnswers<ProbeResult>> probes_ = std::make_shared<ScriptedAnswers<ProbeResult>>();
    std::shared_ptr<std::atomic<int>> probeCount_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<PlannerScript> script_ = std::make_shared<PlannerScript>();
    std::shared_ptr<ScriptedProvider> pcp_;
    std::vector<runtime::Task<void>> followers_;
};

struct FollowFirstGeneration {
    const char* label;
    std::optional<std::uint64_t> before;
    std::uint64_t expected;
};

class FollowFirstGenerationTest : public FollowNetworkTest,
                                  public ::testing::WithParamInterface<FollowFirstGeneration> {};

TEST_P(FollowFirstGenerationTest, TheFirstSnapshotIsPlannedOneAboveTheCoordinatorsGeneration) {
    const auto& row = GetParam();
    probes_->answerRestWith(ProbeResult(followAnswered));
    // A run continues from the coordinator's generation instead of counting for itself: after 4
    // its first plan is 5, without a plan it is 1.
    if (row.before) apply(homePlan(*row.before, {}));
    follow();
    snapshots_.yield(followHome);
    const auto plan = planOf(row.expected);
    ASSERT_EQ(plan.contexts.size(), 1u);
    EXPECT_EQ(plan.contexts.at(AddressFamily::ipv4).router, plannerIPv4Router);
    EXPECT_EQ(plan.contexts.at(AddressFamily::ipv4).generation, NetworkGeneration(row.expected));
    EXPECT_EQ(plan.providers.at(AddressFamily::ipv4), (std::vector<std::shared_ptr<MappingProvider>>{pcp_}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FollowFirstGenerationTest,
                         ::testing::Values(FollowFirstGeneration{"NoPlanYet", std::nullopt, 1},
                                           FollowFirstGeneration{"APlanOfGeneration4", 4, 5}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(FollowNetworkTest, SnapshotsWithTheSameViewPlanOnce) {
    probes_->answerRestWith(ProbeResult(followAnswered));
    follow();
    snapshots_.yield(followHome);
    // Planning this one as well would add a third probe and push followElsewhere to generation 3.
    snapshots_.yield(followHomeAgain);
    snapshots_.yield(followElsewhere);
    const auto plan = planOf(2);
    EXPECT_EQ(plan.contexts.at(AddressFamily::ipv4).router, followOtherRouter);
    EXPECT_EQ(probeCount_->load(), 2) << "a snapshot with an unchanged view was planned";
}

TEST_F(FollowNetworkTest, ASnapshotDuringPlanningIsHandledAfterThePlanAgainstItsView) {
    follow();
    snapshots_.yield(followHome);
    auto firstProbe = nextCall(*probes_);
    snapshots_.yield(followHomeAgain);
    snapshots_.yield(followElsewhere);
    settle();
    EXPECT_FALSE(currentPlan()) << "a plan was applied before its probe answered";
    EXPECT_EQ(probeCount_->load(), 1) << "planning did not hold the queue";
    // Answering lets plan 1 through. followHomeAgain is then compared with that plan's view and
    // skipped, so the next probe belongs to followElsewhere.
    firstProbe.resume(followAnswered);
    planOf(1);
    auto secondProbe = nextCall(*probes_);
    secondProbe.resume(followAnswered);
    EXPECT_EQ(planOf(2).contexts.at(AddressFamily::ipv4).router, followOtherRouter);
    EXPECT_EQ(probeCount_->load(), 2);
}

TEST_F(FollowNetworkTest, FiveAsksWithinFifteenSecondsGiveOneRecheck) {
    probes_->answerRestWith(ProbeResult(followAnswered));
    pcp_->attempts.answerRestWith(followDenial);
    follow();
    snapshots_.yield(followHome);
    planOf(1);
    std::vector<MappingDemand> demands;
    // Ports 40000 to 40004 give five slots, each reporting twice, its request and then its
    // refusal: the 10 observations awaited below. The demands are held so that the slots stay
    // wanted for the rechecks.
    for (std::uint16_t port = 40000; port < 40005; ++port) demands.push_back(demand(tcpIntent(port)));
    // Each slot is refused for a denied local network and asks for a plan.
    EXPECT_EQ(nextObservations(10).size(), 10u);
    settle();
    EXPECT_EQ(sleepOnceAsleep(), 15s);
    EXPECT_EQ(clock_.sleeperCount(), 1u) << "asks were not coalesced";

    // The recheck replans the unchanged network; its slots ask again, once.
    pcp_->attempts.answerRestWith(std::nullopt);
    // The standing denial was withdrawn above, so exactly five attempts are refused, one for each
    // slot.
    pcp_->attempts.script(std::vector<ScriptedProvider::AttemptAnswer>(5, followDenial));
    wakeSleeper();
    // Generation 2 for an unchanged view: an ask from a slot leads to a new plan, which gives the
    // slots another attempt.
    planOf(2);
    EXPECT_EQ(nextObservations(10).size(), 10u);
    settle();
    EXPECT_EQ(sleepOnceAsleep(), 15s);
    EXPECT_EQ(clock_.sleeperCount(), 1u);

    // The last recheck installs, and nothing asks again.
    pcp_->attempts.answerRestWith(ScriptedProvider::Install{40001});
    wakeSleeper();
    planOf(3);
    EXPECT_EQ(nextObservations(10).size(), 10u);
    settle();
    EXPECT_EQ(clock_.sleeperCount(), 0u);
}

TEST_F(FollowNetworkTest, ADeniedPlanIsAppliedOnceAndRecheckedEveryFifteenSeconds) {
    probes_->answerRestWith(ProbeResult(followDeniedAnswer));
    follow();
    snapshots_.yield(followHome);
    auto plan = planOf(1);
    EXPECT_TRUE(plan.contexts.empty());
    EXPECT_EQ(plan.ineligibility, Ineligibility{Ineligibility::LocalNetworkDenied{}});

    // Both rechecks probe, taking the count to 2 and then 3, but an identical denial is not
    // applied again, so the generation stays 1.
    for (int recheck = 2; recheck <= 3; ++recheck) {
        EXPECT_EQ(sleepOnceAsleep(), 15s);
        wakeSleeper();
        probed(recheck);
        EXPECT_EQ(sleepOnceAsleep(), 15s) << "no recheck after a denied plan";
        EXPECT_EQ(currentPlan()->generation, NetworkGeneration(1)) << "the same denial was applied again";
    }

    // A snapshot with the same view leaves the recheck pending.
    snapshots_.yield(followHomeAgain);
    settle();
    EXPECT_EQ(probeCount_->load(), 3);
    EXPECT_EQ(clock_.sleeperCount(), 1u);

    probes_->answerRestWith(ProbeResult(followAnswered));
    wakeSleeper();
    // Generation 2, not 4, as the two denied rechecks used none up.
    plan = planOf(2);
    EXPECT_EQ(plan.contexts.size(), 1u);
    EXPECT_FALSE(plan.ineligibility);
    settle();
    EXPECT_EQ(clock_.sleeperCount(), 0u);
}

TEST_F(FollowNetworkTest, ASnapshotThatChangesTheViewCancelsThePendingDeniedRecheck) {
    probes_->answerRestWith(ProbeResult(followDeniedAnswer));
    follow();
    snapshots_.yield(followHome);
    planOf(1);
    EXPECT_EQ(sleepOnceAsleep(), 15s);
    // Set before the snapshot is yielded, since the changed view is probed without a wait. Another
    // denial would leave a new sleeper and hide whether the old one was cancelled.
    probes_->answerRestWith(ProbeResult(followAnswered));
    snapshots_.yield(followElsewhere);
    planOf(2);
    settle();
    EXPECT_EQ(clock_.sleeperCount(), 0u) << "the denied recheck outlived the change of network";
}

TEST_F(FollowNetworkTest, CancellingWhilePlanningAppliesNothingAndRemovesOnlyItsOwnHook) {
    // A second run replaces the first run's hook; the first, cancelled while
    // it plans, applies nothing and leaves the second's hook in place.
    auto first = follow();
    snapshots_.yield(followHome);
    auto probe = nextCall(*probes_);
    runtime::AsyncStream<RouteSnapshot> secondSnapshots;
    auto environment = this->environment();
    // The second run needs a stream of its own; sharing one would let either run take the
    // snapshots meant for the other.
    environment.settledSnapshots = [secondSnapshots] {
        return FollowEnvironment::SnapshotUpdates([secondSnapshots] { return secondSnapshots.next(); });
    };
    followers_.push_back(
        runtime::spawn(peer_.executor(), followNetwork(coordinator_, ProviderSelection::pcp, environment)));
    // The second run must have set its hook before the first is cancelled, or the test would not
    // show whose hook is removed.
    settle();

    first.cancel();
    probe.resume(followAnswered);
    await(runtime::joinPastCancellation(first));
    EXPECT_FALSE(currentPlan()) << "a plan made for a cancelled run was applied";

    // The second run's hook still answers a denied slot.
    probes_->answerRestWith(ProbeResult(followAnswered));
    pcp_->attempts.script({followDenial});
    secondSnapshots.yield(followHome);
    planOf(1);
    auto wanted = demand();
    EXPECT_EQ(nextObservations(2),
              (Observations{requested(tcpIntent(), 1), unavailable(tcpIntent(), followDenial, 1)}));
    EXPECT_EQ(sleepOnceAsleep(), 15s) << "the cancelled run removed the hook of another";
    pcp_->attempts.answerRestWith(ScriptedProvider::Install{40001});
    wakeSleeper();
    planOf(2);
}

TEST_F(FollowNetworkTest, ACancelledRunRemovesItsOwnHook) {
    probes_->answerRestWith(ProbeResult(followAnswered));
    auto follower = follow();
    snapshots_.yield(followHome);
    planOf(1);
    follower.cancel();
    // Waits for the run's end, by which its hook must be gone; cancel() alone merely asks for it.
    await(runtime::joinPastCancellation(follower));

    pcp_->attempts.script({followDenial});
    // Applied by the test, because no run is left to plan. Its provider refuses the slot, which
    // would lead to a sleep if the hook remained.
    apply(homePlan(2, {pcp_}));
    auto wanted = demand();
    EXPECT_EQ(nextObservations(2),
              (Observations{requested(tcpIntent(), 2), unavailable(tcpIntent(), followDenial, 2)}));
    settle();
    EXPECT_EQ(clock_.sleeperCount(), 0u) << "the hook of an ended run still asked";
}

TEST_F(FollowNetworkTest, APlanOvertakenByForgetNetworkIsDropped) {
    probes_->answerRestWith(ProbeResult(followAnswered));
    follow();
    snapshots_.yield(followHome);
    planOf(1);

    // Withdraws the standing answer, so the next probe stays open until the test resumes it.
    probes_->answerRestWith(std::nullopt);
    snapshots_.yield(followElsewhere);
    auto probe = nextCall(*probes_);
    // Forgetting takes generation 2, the very one the open plan would have used after 1, so that
    // plan is out of date when its probe answers.
    EXPECT_EQ(await(coordinator_->forgetNetwork()), NetworkGeneration(2));
    probe.resume(followAnswered);
    settle();
    auto plan = currentPlan();
    EXPECT_EQ(plan->generation, NetworkGeneration(2));
    EXPECT_EQ(plan->ineligibility, Ineligibility{Ineligibility::NoNetwork{}}) << "the overtaken plan was applied";

    // Nothing is approved any more: the same view is planned again, above the coordinator.
    probes_->answerRestWith(ProbeResult(followAnswered));
    snapshots_.yield(followElsewhere);
    EXPECT_EQ(planOf(3).contexts.at(AddressFamily::ipv4).router, followOtherRouter);
}

TEST_F(FollowNetworkTest, ARecheckAfterTheStableAddressChangedWaitsForASnapshot) {
    probes_->answerRestWith(ProbeResult(followDeniedAnswer));
    follow();
    snapshots_.yield(plannerDualStack());
    planOf(1);
    // The dual-stack network is probed once for each family.
    probed(2);
    EXPECT_EQ(sleepOnceAsleep(), 15s);

    // The stable address is part of what a plan was made for. The recheck finds it changed, makes
    // no probe and sets no new sleep; the next snapshot, though built the same way as the last, is
    // planned for the new address.
    script_->setStableIPv6(parsedAddress("2001:db8::99"));
    wakeSleeper();
    settle();
    EXPECT_EQ(probeCount_->load(), 2) << "a recheck planned a network that changed";
    EXPECT_EQ(clock_.sleeperCount(), 0u);

    probes_->answerRestWith(ProbeResult(followAnswered));
    snapshots_.yield(plannerDualStack());
    const auto plan = planOf(2);
    EXPECT_EQ(plan.contexts.at(AddressFamily::ipv6).clientAddress, parsedAddress("2001:db8::99"));
}

TEST_F(FollowNetworkTest, TheRunEndsWhenTheSnapshotsEnd) {
    probes_->answerRestWith(ProbeResult(followAnswered));
    auto follower = follow();
    snapshots_.yield(followHome);
    planOf(1);
    snapshots_.finish();
    await(follower.join());
    EXPECT_EQ(currentPlan()->generation, NetworkGeneration(1)) << "the run forgot the network";
}

}  // namespace
}  // namespace vantely::testing
