// Demands and their slots, plans applied to them, and the held mappings they
// keep and watch, as the observation stream shows them.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/PortMappingEngine/CoordinatorTesting.hpp"

namespace vantely {
namespace {

using namespace testing;
using Install = ScriptedProvider::Install;

// Drives a coordinator from the test thread and compares the observations it emits with the
// expected ones. The usual path scripts a provider's answers, applies a plan and takes a demand,
// upon which the coordinator reports a request and then its outcome. Observations are consumed in
// order, so a test drains those it has caused before it provokes the next. Held mappings are then
// steered through their update stream and their releases. The parameterized fixtures run one
// scenario over several plans or kinds of loss.
class CoordinatorSlotTest : public CoordinatorTest {};

TEST_F(CoordinatorSlotTest, DemandsDifferingInTheirPreferredPortShareTheFirstOnesSlotUntilBothAreWithdrawn) {
    startCoordinator();
    auto pcp = pcpProvider();
    pcp->attempts.script({Install{40001}});
    apply(homePlan(1, {pcp}));
    const auto first = tcpIntent(40000, 5000);
    const auto second = tcpIntent(40000, 6000);
    auto firstDemand = demand(first);
    const auto seen = nextObservations(2);
    // The mapping can be fetched only now: the second observation shows that the attempt has
    // succeeded.
    const auto held = pcp->installed().at(0);
    EXPECT_EQ(seen, (Observations{requested(first, 1), installed(first, held->lease())}));

    auto secondDemand = demand(second);
    EXPECT_EQ(secondDemand.intent(), second);
    // The preferred port does not tell slots apart, so the second demand joins the held mapping
    // without a new attempt.
    EXPECT_EQ(pcp->attemptsMade().size(), 1u);
    await(firstDemand.release());
    // The slot lives on with the first intent.
    auto renewed = held->lease();
    // The changed lifetime makes this lease differ from the first, so the expected observation can
    // only come from this update.
    renewed.grantedLifetime = 3600;
    held->send({HeldMappingUpdate::Changed{renewed}});
    EXPECT_EQ(nextObservation(), installed(first, renewed));

    await(secondDemand.release());
    EXPECT_EQ(nextObservations(2), (Observations{cleanupPendingIn(homeDomain()), resolvedIn(homeDomain())}))
        << "the last withdrawal says nothing of the intent";
    EXPECT_EQ(held->releaseCount(), 1);
}

TEST_F(CoordinatorSlotTest, AHandleWithdrawsOnceWhetherReleasedTwiceOrDroppedAfterwards) {
    startCoordinator();
    auto pcp = pcpProvider();
    pcp->attempts.script({Install{40001}});
    apply(homePlan(1, {pcp}));
    auto spent = demand();
    // The optional lets the test destroy the handle at a chosen moment, without calling release().
    auto kept = std::make_optional(demand());
    nextObservations(2);
    const auto held = pcp->installed().at(0);

    await(spent.release());
    // If this second release counted, it would use up the demand that `kept` still stands for and
    // end the slot.
    await(spent.release());
    { MappingDemand dropped = std::move(spent); }
    held->send({HeldMappingUpdate::Suspended{}});
    EXPECT_EQ(nextObservation(), lost(tcpIntent(), 1)) << "the slot went with the other demand";

    // Dropping the last handle withdraws it in the background.
    kept.reset();
    EXPECT_EQ(nextObservations(2), (Observations{cleanupPendingIn(homeDomain()), resolvedIn(homeDomain())}));
}

TEST_F(CoordinatorSlotTest, ADemandBeforeAnyPlanReportsNothingUntilTheFirstApply) {
    startCoordinator();
    auto pcp = pcpProvider();
    pcp->attempts.script({Install{40001}});
    auto waiting = demand();
    apply(homePlan(1, {pcp}));
    // Observations queue up in order, so anything reported between the demand and the plan would
    // arrive here instead of the request.
    EXPECT_EQ(nextObservation(), requested(tcpIntent(), 1));
}

TEST_F(CoordinatorSlotTest, APlanKeepsAMappingWhoseFamilyStaysAndRestartsTheSlotOnceTheFamilyIsGone) {
    startCoordinator();
    auto pcp = pcpProvider();
    auto upnp = provider({ProviderKind::UPnP{"urn:wan"}});
    pcp->attempts.script({Install{40001}});
    upnp->attempts.script({Install{40002}});
    apply(homePlan(1, {pcp}));
    auto wanted = demand();
    nextObservations(2);
    const auto held = pcp->installed().at(0);

    // PCP moves to second place but stays in the chain, so the mapping is kept and nothing is
    // reported: the next observation is already the loss under plan 3.
    apply(homePlan(2, {upnp, pcp}));
    // With no answer set, the release stays pending until the test resumes it. This must precede
    // plan 3, which starts the release.
    held->releases.answerRestWith(std::nullopt);
    apply(homePlan(3, {upnp}));
    // The kept slot still carries the generation it was started in; the new
    // runner waits while the old mapping is being released.
    EXPECT_EQ(nextObservations(4), (Observations{lost(tcpIntent(), 1), cleanupPendingIn(homeDomain()),
                                                 requested(tcpIntent(), 3), uncertainIn(homeDomain())}));
    // The first request of generation 3 ended as uncertain without asking UPnP, because the domain
    // was still being cleaned up.
    EXPECT_TRUE(upnp->attemptsMade().empty());
    nextCall(held->releases).resume(RemovalOutcome::removed());
    // Once the removal is confirmed the slot requests again in the same generation, and only this
    // second request reaches the provider.
    const auto seen = nextObservations(3);
    EXPECT_EQ(seen, (Observations{resolvedIn(homeDomain()), requested(tcpIntent(), 3),
                                  installed(tcpIntent(), upnp->installed().at(0)->lease())}));
}

TEST_F(CoordinatorSlotTest, ASlotWaitingForItsRetryIsKeptByAPlanOfTheSameNetworkAndChain) {
    startCoordinator();
    auto pcp = pcpProvider();
    pcp->attempts.answerRestWith(failedWith("no answer"));
    apply(homePlan(1, {pcp}));
    auto wanted = demand();
    EXPECT_EQ(nextObservations(2),
              (Observations{requested(tcpIntent(), 1), unavailable(tcpIntent(), failedWith("no answer"), 1)}));
    EXPECT_EQ(sleepOnceAsleep(), 30s);

    // Had this plan restarted the slot, the next refusal would count as the first again and the
    // wait below would be 30 s instead of twice that.
    apply(homePlan(2, {pcp}));
    wakeSleeper();
    EXPECT_EQ(nextObservations(2),
              (Observations{requested(tcpIntent(), 2), unavailable(tcpIntent(), failedWith("no answer"), 2)}));
    EXPECT_EQ(sleepOnceAsleep(), 60s) << "the refused chains went on counting";
}

TEST_F(CoordinatorSlotTest, APlanNotNewerThanTheCurrentOneNeverReplacesIt) {
    // The coordinator's threads already run, and a plain fork copies only the calling one; this
    // style executes the test binary anew for the death check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    startCoordinator();
    apply(homePlan(2, {}));
    // An equal generation already counts as not newer. A debug build dies in the child process;
    // with NDEBUG the statement runs here and has to return.
    EXPECT_DEBUG_DEATH(apply(homePlan(2, {})), "not newer than the current one");
    EXPECT_EQ(await(coordinator_->currentPlan())->generation, NetworkGeneration(2));
}

/// What a plan without a usable chain makes a slot report, and whether it retries.
struct UnusablePlan {
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char* label;
    // False empties the plan's contexts, which leaves the slot no network to request on.
    bool hasContext;
    std::optional<Ineligibility> ineligibility;
    MappingUnavailability reason;
    bool retries;

    friend void PrintTo(const UnusablePlan& plan, std::ostream* out) { *out << plan.label; }
};

class CoordinatorUnusablePlanTest : public CoordinatorTest, public ::testing::WithParamInterface<UnusablePlan> {};

TEST_P(CoordinatorUnusablePlanTest, ReportsTheSlotUnavailable) {
    const UnusablePlan& row = GetParam();
    startCoordinator();
    auto plan = homePlan(1, {});
    // homePlan() always adds an IPv4 context, so the rows without one have to take it out again.
    if (!row.hasContext) plan.contexts.clear();
    plan.ineligibility = row.ineligibility;
    auto wanted = demand();
    apply(plan);
    if (row.hasContext) {
        // Only a slot with a context gets as far as a request; without one the unavailability is
        // the first thing reported.
        EXPECT_EQ(nextObservation(), requested(tcpIntent(), 1));
    }
    EXPECT_EQ(nextObservation(), unavailable(tcpIntent(), row.reason, 1));
    if (row.retries) {
        EXPECT_EQ(sleepOnceAsleep(), 30s);
    } else {
        // Without a context no retry timer is started; the slot is left to wait for another plan.
        EXPECT_EQ(clock_.sleeperCount(), 0u);
    }
}

// Used both in the plan and in the expected reason, so that its row checks that the ineligibility
// reaches the observation unchanged.
const Ineligibility noRouterOnEth0{Ineligibility::NoRouter{NetworkInterface{"eth0", 2, InterfaceKind::wiredEthernet}}};

INSTANTIATE_TEST_SUITE_P(
    Plans, CoordinatorUnusablePlanTest,
    ::testing::Values(UnusablePlan{"AContextWithoutProvidersRetries", true, std::nullopt,
                                   MappingUnavailability{MappingUnavailability::Unsupported{}}, true},
                      UnusablePlan{"NoContextGivesThePlansIneligibility", false, noRouterOnEth0,
                                   MappingUnavailability{MappingUnavailability::Ineligible{noRouterOnEth0}}, false},
                      UnusablePlan{"NoContextAndNoReasonIsUnsupported", false, std::nullopt,
                                   MappingUnavailability{MappingUnavailability::Unsupported{}}, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CoordinatorSlotTest, ForgettingTheNetworkMakesEverySlotUnavailableInTheNextGeneration) {
    startCoordinator();
    EXPECT_EQ(await(coordinator_->forgetNetwork()), std::nullopt) << "without a plan";
    auto pcp = pcpProvider();
    // The answers go out in the order of the attempts, so the first demand has to be mapped before
    // the second is made: TCP 40000 gets the mapping, UDP 5000 the refusal.
    pcp->attempts.script({Install{40001}, failedWith("busy")});
    apply(homePlan(7, {pcp}));
    const auto holding = tcpIntent();
    const MappingIntent retrying{TransportProtocol::udp, 5000, AddressFamily::ipv4, std::nullopt};
    auto holdingDemand = demand(holding);
    nextObservations(2);
    auto retryingDemand = demand(retrying);
    nextObservations(2);
    // The retry timer must be seen running before the network is forgotten; otherwise its absence
    // at the end would prove nothing.
    EXPECT_EQ(sleepOnceAsleep(), 30s);

    // Forgetting takes a generation of its own, one above the current plan's: 7 becomes 8.
    EXPECT_EQ(await(coordinator_->forgetNetwork()), NetworkGeneration(8));
    const MappingUnavailability noNetwork{MappingUnavailability::Ineligible{Ineligibility{Ineligibility::NoNetwork{}}}};
    // The two slots report independently, so the retrying slot's observation may fall anywhere
    // among these four. It is taken out first, and the holding slot's three are then compared in
    // order.
    auto seen = nextObservations(4);
    const auto other = std::ranges::find(seen, unavailable(retrying, noNetwork, 8));
    ASSERT_NE(other, seen.end()) << ::testing::PrintToString(seen);
    seen.erase(other);
    EXPECT_EQ(seen, (Observations{lost(holding, 7), cleanupPendingIn(homeDomain(holding)),
                                  unavailable(holding, noNetwork, 8)}));
    EXPECT_EQ(nextObservation(), resolvedIn(homeDomain(holding)));
    // The cancelled timer leaves the clock on another thread, so its end is polled for.
    EXPECT_TRUE(eventually([&] { return clock_.sleeperCount() == 0; })) << "the retry outlived its network";
}

TEST_F(CoordinatorSlotTest, ASuspendedMappingIsReportedLostAndInstalledAgainWithoutANewAttempt) {
    startCoordinator();
    auto pcp = pcpProvider();
    pcp->attempts.script({Install{40001}});
    apply(homePlan(1, {pcp}));
    auto wanted = demand();
    nextObservations(2);
    const auto held = pcp->installed().at(0);
    held->send({HeldMappingUpdate::Suspended{}});
    EXPECT_EQ(nextObservation(), lost(tcpIntent(), 1));
    auto moved = held->lease();
    moved.externalPort = 40009;
    // A change after a suspension brings the mapping back with the lease it carries; the new port
    // 40009 tells this report from the first one on 40001.
    held->send({HeldMappingUpdate::Changed{moved}});
    EXPECT_EQ(nextObservation(), installed(tcpIntent(), moved));
    EXPECT_EQ(pcp->attemptsMade().size(), 1u);
}

// The parameter is the flag carried by the Lost update; both values must lead to the same
// observations.
class CoordinatorLostMappingTest : public CoordinatorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CoordinatorLostMappingTest, IsReleasedAndTheSlotMapsAgainWhateverTheRouterMayHold) {
    startCoordinator();
    auto pcp = pcpProvider();
    // The second answer serves the new attempt after the loss; its mapping is the one at index 1.
    pcp->attempts.script({Install{40001}, Install{40003}});
    apply(homePlan(1, {pcp}));
    auto wanted = demand();
    nextObservations(2);
    const auto held = pcp->installed().at(0);
    // Holding the release back makes the uncertain phase visible: the slot's first new request
    // meets a domain that is not yet cleaned up.
    held->releases.answerRestWith(std::nullopt);
    held->send({HeldMappingUpdate::Lost{GetParam()}});
    EXPECT_EQ(nextObservations(4), (Observations{lost(tcpIntent(), 1), cleanupPendingIn(homeDomain()),
                                                 requested(tcpIntent(), 1), uncertainIn(homeDomain())}));
    nextCall(held->releases).resume(RemovalOutcome::removed());
    const auto seen = nextObservations(3);
    EXPECT_EQ(seen, (Observations{resolvedIn(homeDomain()), requested(tcpIntent(), 1),
                                  installed(tcpIntent(), pcp->installed().at(1)->lease())}));
    // Whatever the stream says after the loss is for nobody.
    held->send({HeldMappingUpdate::Suspended{}});
    await(wanted.release());
    // A suspension that still reached the slot would have put a loss in front of this cleanup.
    EXPECT_EQ(nextObservation(), cleanupPendingIn(homeDomain()));
}

INSTANTIATE_TEST_SUITE_P(RouterMayHold, CoordinatorLostMappingTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Yes" : "No"; });

}  // namespace
}  // namespace vantely
