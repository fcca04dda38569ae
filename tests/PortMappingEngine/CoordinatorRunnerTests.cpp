// The slot runner: a chain tried in order, one router operation per domain
// at a time, and what it makes of each outcome, wanted or not.

#include <gtest/gtest.h>

#include "tests/PortMappingEngine/CoordinatorTesting.hpp"

namespace vantely {
namespace {

using namespace testing;
using Install = ScriptedProvider::Install;

class CoordinatorRunnerTest : public CoordinatorTest {};

// Given to the UPnP provider alone, so its presence in the gap shows that the report takes the
// product from a provider that refused.
const RouterProduct runnerTestRouter{"Acme", "R2", "7"};

// A system provider's installation is followed by a gap report naming what the providers before it
// answered. The installation itself is still observed first.
TEST_F(CoordinatorRunnerTest, TheSystemProviderAfterRefusalsReportsTheGapWithTheRefusalsInChainOrder) {
    startCoordinator();
    auto pcp = pcpProvider();
    auto upnp = provider({ProviderKind::UPnP{"urn:wan"}}, runnerTestRouter);
    auto system = provider({ProviderKind::SystemDNSSD{}});
    pcp->attempts.script({failedWith("no answer")});
    upnp->attempts.script({MappingUnavailability{MappingUnavailability::Conflict{}}});
    system->attempts.script({Install{40001, UpstreamTranslation::carrierGradeNAT}});
    apply(homePlan(1, {pcp, upnp, system}));
    auto wanted = demand();
    const auto seen = nextObservations(3);
    const auto lease = system->installed().at(0)->lease();
    const GapReport gap{tcpIntent(),
                        NetworkGeneration(1),
                        {{pcp->kind(), failedWith("no answer")},
                         {upnp->kind(), MappingUnavailability{MappingUnavailability::Conflict{}}}},
                        UpstreamTranslation::carrierGradeNAT,
                        runnerTestRouter};
    EXPECT_EQ(seen, (Observations{requested(tcpIntent(), 1),
                                  installed(tcpIntent(), lease),
                                  {MappingObservation::OwnedProviderGap{gap}}}));
    // Each provider is tried exactly once, with the same lifetime and generation; the size is
    // asserted before attempts[0] is read.
    for (const auto& tried : {pcp, upnp, system}) {
        const auto attempts = tried->attemptsMade();
        ASSERT_EQ(attempts.size(), 1u);
        EXPECT_EQ(attempts[0].requestedLifetime, 1800u);
        EXPECT_EQ(attempts[0].context.generation, NetworkGeneration(1));
    }
}

// No provider came before it, the installation named no translation and no provider carries a
// router product, so these three parts of the gap stay empty.
TEST_F(CoordinatorRunnerTest, TheSystemProviderAloneStillReportsAGap) {
    startCoordinator();
    auto system = provider({ProviderKind::SystemDNSSD{}});
    system->attempts.script({Install{40001}});
    apply(homePlan(1, {system}));
    auto wanted = demand();
    const auto seen = nextObservations(3);
    EXPECT_EQ(seen[2], (MappingObservation{MappingObservation::OwnedProviderGap{
                           GapReport{tcpIntent(), NetworkGeneration(1), {}, std::nullopt, std::nullopt}}}));
}

TEST_F(CoordinatorRunnerTest, LocalNetworkDenialStopsTheChainAndAsksForAPlanInsteadOfRetrying) {
    startCoordinator();
    auto pcp = pcpProvider();
    auto upnp = provider({ProviderKind::UPnP{"urn:wan"}});
    const MappingUnavailability denied{
        MappingUnavailability::Ineligible{Ineligibility{Ineligibility::LocalNetworkDenied{}}}};
    // Refuses each further attempt as well, so a wrongly armed retry could not end in an
    // installation.
    pcp->attempts.answerRestWith(denied);
    // The hook keeps its own share of the counter, which is atomic because the hook may run on
    // another thread than the test.
    auto asks = std::make_shared<std::atomic<int>>(0);
    const auto follower = UUID::random();
    await(coordinator_->installReplan(follower, [asks] { ++*asks; }));
    // A clear with a token other than the installer's must leave the hook in place.
    await(coordinator_->clearReplan(UUID::random()));
    apply(homePlan(1, {pcp, upnp}));
    auto wanted = demand();
    EXPECT_EQ(nextObservations(2), (Observations{requested(tcpIntent(), 1), unavailable(tcpIntent(), denied, 1)}));
    EXPECT_EQ(asks->load(), 1) << "another token cleared the hook";
    EXPECT_TRUE(upnp->attemptsMade().empty());

    // No retry was armed: the same network and chain start the slot again.
    await(coordinator_->clearReplan(follower));
    apply(homePlan(2, {pcp, upnp}));
    EXPECT_EQ(nextObservations(2), (Observations{requested(tcpIntent(), 2), unavailable(tcpIntent(), denied, 2)}));
    // With the hook cleared by its own token, the second denial leaves the count at 1.
    EXPECT_EQ(asks->load(), 1);
}

// The demand finds its domain taken by a record no slot owns, so its request is followed by an
// uncertain state and not by an attempt.
TEST_F(CoordinatorRunnerTest, AnUnresolvedRecordLeftByAnEarlierRunBlocksTheFirstAttemptUntilItIsRemoved) {
    const auto leftover = leftoverRecord(operationNumbered(1), JournalRecord::State::intended);
    startCoordinator({leftover});
    auto pcp = pcpProvider();
    pcp->attempts.script({Install{40001}});
    apply(homePlan(1, {pcp}));
    auto wanted = demand();
    EXPECT_EQ(nextObservations(2), (Observations{requested(tcpIntent(), 1), uncertainIn(homeDomain())}));
    // Holding the removal open gives the window in which a premature attempt would show.
    auto removal = nextCall(pcp->removals);
    EXPECT_EQ(pcp->removalsAsked(), std::vector<UUID>{leftover.operation});
    EXPECT_TRUE(pcp->attemptsMade().empty()) << "an attempt went out beside an unresolved record";
    removal.resume(RemovalOutcome::removed());
    const auto seen = nextObservations(3);
    EXPECT_EQ(seen, (Observations{resolvedIn(homeDomain()), requested(tcpIntent(), 1),
                                  installed(tcpIntent(), pcp->installed().at(0)->lease())}));
}

TEST_F(CoordinatorRunnerTest, ASecondRunnerOfTheDomainWaitsUntilTheFirstAttemptHasEnded) {
    startCoordinator();
    auto pcp = pcpProvider();
    auto upnp = provider({ProviderKind::UPnP{"urn:wan"}});
    upnp->attempts.script({Install{40002}});
    apply(homePlan(1, {pcp}));
    auto wanted = demand();
    EXPECT_EQ(nextObservation(), requested(tcpIntent(), 1));
    // The attempt stays out while the new plan replaces its chain, so its router operation still
    // occupies the domain.
    auto first = nextCall(pcp->attempts);

    apply(homePlan(2, {upnp}));
    // The new plan's request is announced at once, but its runner may not call the router: the
    // outcome of the old attempt is still open.
    EXPECT_EQ(nextObservations(2), (Observations{requested(tcpIntent(), 2), uncertainIn(homeDomain())}));
    EXPECT_TRUE(upnp->attemptsMade().empty());
    // Even a refusal frees the domain. It belongs to the replaced plan, so it is not reported as
    // unavailable.
    first.resume(failedWith("too late"));
    const auto seen = nextObservations(3);
    EXPECT_EQ(seen, (Observations{resolvedIn(homeDomain()), requested(tcpIntent(), 2),
                                  installed(tcpIntent(), upnp->installed().at(0)->lease())}));
}

/// An answer that comes after its demand was withdrawn, and what it leaves.
struct LateAnswer {
    const char* label;
    ScriptedProvider::AttemptAnswer answer;
    // Observations about the domain alone; a word about the withdrawn intent would break the
    // match.
    std::function<Observations()> expected;

    friend void PrintTo(const LateAnswer& late, std::ostream* out) { *out << late.label; }
};

class CoordinatorLateAnswerTest : public CoordinatorTest, public ::testing::WithParamInterface<LateAnswer> {};

TEST_P(CoordinatorLateAnswerTest, IsUndoneOrSettledWithoutAWordAboutTheIntent) {
    startCoordinator();
    auto pcp = pcpProvider();
    pcp->removals.answerRestWith(RemovalOutcome::removed());
    apply(homePlan(1, {pcp}));
    auto wanted = demand();
    EXPECT_EQ(nextObservation(), requested(tcpIntent(), 1));
    // The attempt must be out before the demand is released, and the release must be done before
    // the answer, or the answer would not be late.
    auto attempt = nextCall(pcp->attempts);
    await(wanted.release());
    attempt.resume(GetParam().answer);
    EXPECT_EQ(nextObservations(GetParam().expected().size()), GetParam().expected());
    // The record may still be on its way out when the last observation arrives, so the journal is
    // polled.
    EXPECT_TRUE(eventually([&] { return await(journal_->allRecords()).empty(); })) << "something was left behind";
}

// An installation has to be undone, so cleanup is pending before the domain resolves. A refusal
// leaves nothing to undo and resolves the domain directly. An unknown outcome makes the domain
// uncertain until the record has been reconciled.
INSTANTIATE_TEST_SUITE_P(
    Answers, CoordinatorLateAnswerTest,
    ::testing::Values(LateAnswer{"AnInstalledMappingIsRetired", Install{40001},
                                 [] {
                                     return Observations{cleanupPendingIn(homeDomain()), resolvedIn(homeDomain())};
                                 }},
                      LateAnswer{"ARefusalSettlesTheDomain", failedWith("no answer"),
                                 [] { return Observations{resolvedIn(homeDomain())}; }},
                      LateAnswer{"AnUncertainOutcomeIsReconciled", ScriptedProvider::LeaveUncertain{},
                                 [] {
                                     return Observations{uncertainIn(homeDomain()), resolvedIn(homeDomain())};
                                 }}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vantely
