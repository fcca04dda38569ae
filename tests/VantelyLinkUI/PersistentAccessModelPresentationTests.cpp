/*
 * Checks how a persistent access state becomes one presentation, and which flags the model derives
 * beside it. The first table passes hand-built states straight to presentationOf; the second takes
 * a model through a bench, by an inspection or by an operation that throws, and then reads its
 * accessors. The tests between them cover the case names and the preview models, and the last one
 * covers a model that has not been inspected. Service states mostly come from
 * PersistentAccessServiceSpec, whose defaults lead to the available presentation, so a row names
 * the fields in which it differs.
 */
#include <gtest/gtest.h>

#include <string>

#include "PersistentAccessModelBench.hpp"

namespace vantely {
namespace {

using testing::PersistentAccessServiceSpec;
using Phase = AfterLoginWorkerSnapshot::Phase;
using P = PersistentAccessPresentation;

// One state and the presentation it must give. There is no column for a running operation, because
// the test passes an empty one for each row.
struct PersistentAccessRuleCase {
    // Becomes part of the GoogleTest name through the lambda at the end of the table, so it must
    // be unique within the suite and hold letters, digits or underscores, without spaces.
    std::string name;
    // Empty means that no inspection has been applied, which alone gives checking.
    std::optional<AfterLoginServiceState> service;
    // The problem an operation left behind, kept apart from the service's own problem. The source
    // matters: invalidRequest in the service gives unreachable, while the same value from an
    // operation leaves available in place.
    std::optional<WorkerControlError> actionProblem;
    // Turns a service that would otherwise read available into starting.
    bool updatingInstallation;
    P expected;
};

class PersistentAccessRuleTest : public ::testing::TestWithParam<PersistentAccessRuleCase> {};

// Several rules can match one state, so the rows pin their precedence as well as their results.
// For example, a storage failure of the last action wins over a service that is itself available.
TEST_P(PersistentAccessRuleTest, FirstRuleThatHoldsDecides) {
    const PersistentAccessRuleCase& c = GetParam();
    // Designated initializers must follow the order in which the members are declared, so
    // reordering the members of the state stops this from compiling.
    const PersistentAccessModelState state{.service = c.service,
                                      .operation = std::nullopt,
                                      .actionProblem = c.actionProblem,
                                      .isUpdatingInstallation = c.updatingInstallation};
    EXPECT_EQ(presentationOf(state), c.expected);
}

// Gives paused with no action problem, and also when the last action reported pausePending: a
// confirmed pause outranks the doubt left by the operation.
AfterLoginServiceState persistentAccessRulePaused() { return testing::persistentAccessPausedService(); }
// Access is not wanted and no worker phase is known, so the background item decides. notRegistered
// and notFound give off, requiresApproval gives approval, and unknown gives pausePending, because
// an item in an unknown state does not show that access has ended.
AfterLoginServiceState persistentAccessRuleOff(BackgroundItemStatus item) {
    return PersistentAccessServiceSpec{.item = item, .intent = AfterLoginIntent::at(1, false), .phase = std::nullopt}
        .build();
}
// Changes the phase alone and keeps the default intent, under which access is wanted. That is why
// Phase::paused gives unreachable here and not paused: the worker's phase contradicts the intent.
AfterLoginServiceState persistentAccessRulePhase(Phase phase) {
    return PersistentAccessServiceSpec{.phase = phase}.build();
}

// The rows with intent at(3, false) show what keeps a pause pending. With worker revision 3 and
// phase paused, desiredEnabled = true still gives pausePending; with revision 3 and desiredEnabled
// = false, the default phase does so too. A paused phase is also not enough while the worker
// revision stays at its default. When changing a rule, keep the rows that combine two conditions,
// since they are what fixes the order.
INSTANTIATE_TEST_SUITE_P(
    Rules, PersistentAccessRuleTest,
    ::testing::Values(
        PersistentAccessRuleCase{"noInspection", std::nullopt, std::nullopt, false, P::checking},
        PersistentAccessRuleCase{"actionStorageFailureOverAvailable", PersistentAccessServiceSpec{}.build(),
                                 WorkerControlError::storageFailure, false, P::storageFailure},
        PersistentAccessRuleCase{"serviceStorageFailure",
                                 PersistentAccessServiceSpec{.problem = WorkerControlError::storageFailure}.build(),
                                 std::nullopt, false, P::storageFailure},
        PersistentAccessRuleCase{"pausePendingUnconfirmed", PersistentAccessServiceSpec{}.build(),
                                 WorkerControlError::pausePending, false, P::pausePending},
        PersistentAccessRuleCase{"pausePendingConfirmed", persistentAccessRulePaused(),
                                 WorkerControlError::pausePending, false, P::paused},
        PersistentAccessRuleCase{"approval", persistentAccessRuleOff(BackgroundItemStatus::requiresApproval),
                                 WorkerControlError::approvalRequired, false, P::approval},
        PersistentAccessRuleCase{"pausedConfirmedByWorker", persistentAccessRulePaused(), std::nullopt, false,
                                 P::paused},
        PersistentAccessRuleCase{"pauseNotYetSeenByWorker",
                                 PersistentAccessServiceSpec{.intent = AfterLoginIntent::at(3, false),
                                                             .desiredEnabled = true}
                                     .build(),
                                 std::nullopt, false, P::pausePending},
        PersistentAccessRuleCase{"workerPausedAtOlderRevision",
                                 PersistentAccessServiceSpec{.intent = AfterLoginIntent::at(3, false),
                                                             .phase = Phase::paused}
                                     .build(),
                                 std::nullopt, false, P::pausePending},
        PersistentAccessRuleCase{"workerPausedButStillWantingOn",
                                 PersistentAccessServiceSpec{.intent = AfterLoginIntent::at(3, false),
                                                             .phase = Phase::paused,
                                                             .desiredEnabled = true,
                                                             .workerRevision = 3}
                                     .build(),
                                 std::nullopt, false, P::pausePending},
        PersistentAccessRuleCase{"workerAvailableAtThePauseRevision",
                                 PersistentAccessServiceSpec{.intent = AfterLoginIntent::at(3, false),
                                                             .desiredEnabled = false,
                                                             .workerRevision = 3}
                                     .build(),
                                 std::nullopt, false, P::pausePending},
        PersistentAccessRuleCase{"notQualified", PersistentAccessServiceSpec{.qualified = false}.build(),
                                 std::nullopt, false, P::unavailable},
        PersistentAccessRuleCase{"noIntent", PersistentAccessServiceSpec{.intent = std::nullopt}.build(),
                                 std::nullopt, false, P::unreachable},
        PersistentAccessRuleCase{"offNotRegistered", persistentAccessRuleOff(BackgroundItemStatus::notRegistered),
                                 std::nullopt, false, P::off},
        PersistentAccessRuleCase{"offNotFound", persistentAccessRuleOff(BackgroundItemStatus::notFound),
                                 std::nullopt, false, P::off},
        PersistentAccessRuleCase{"offUnknownItem", persistentAccessRuleOff(BackgroundItemStatus::unknown),
                                 std::nullopt, false, P::pausePending},
        PersistentAccessRuleCase{"enabledNotRegistered",
                                 PersistentAccessServiceSpec{.item = BackgroundItemStatus::notRegistered}.build(),
                                 std::nullopt, false, P::backgroundDisabled},
        PersistentAccessRuleCase{"enabledNotFound",
                                 PersistentAccessServiceSpec{.item = BackgroundItemStatus::notFound}.build(),
                                 std::nullopt, false, P::unreachable},
        PersistentAccessRuleCase{"enabledUnknownItem",
                                 PersistentAccessServiceSpec{.item = BackgroundItemStatus::unknown}.build(),
                                 std::nullopt, false, P::unreachable},
        PersistentAccessRuleCase{"updatingInstallation", PersistentAccessServiceSpec{}.build(), std::nullopt, true,
                                 P::starting},
        PersistentAccessRuleCase{"inspectionProblem",
                                 PersistentAccessServiceSpec{.problem = WorkerControlError::invalidRequest}.build(),
                                 std::nullopt, false, P::unreachable},
        PersistentAccessRuleCase{"noWorker", PersistentAccessServiceSpec{.phase = std::nullopt}.build(),
                                 std::nullopt, false, P::unreachable},
        PersistentAccessRuleCase{"workerOnOlderRevision", PersistentAccessServiceSpec{.workerRevision = 1}.build(),
                                 std::nullopt, false, P::unreachable},
        PersistentAccessRuleCase{"phaseStopped", persistentAccessRulePhase(Phase::stopped), std::nullopt, false,
                                 P::unreachable},
        PersistentAccessRuleCase{"phasePaused", persistentAccessRulePhase(Phase::paused), std::nullopt, false,
                                 P::unreachable},
        PersistentAccessRuleCase{"phaseStarting", persistentAccessRulePhase(Phase::starting), std::nullopt, false,
                                 P::starting},
        PersistentAccessRuleCase{"phaseAvailable", persistentAccessRulePhase(Phase::available), std::nullopt, false,
                                 P::available},
        PersistentAccessRuleCase{"phaseWaitingForPolicy", persistentAccessRulePhase(Phase::waitingForPolicy),
                                 std::nullopt, false, P::policy},
        PersistentAccessRuleCase{"phaseNetworkUnavailable", persistentAccessRulePhase(Phase::networkUnavailable),
                                 std::nullopt, false, P::network},
        PersistentAccessRuleCase{"phaseStorageFailure", persistentAccessRulePhase(Phase::storageFailure),
                                 std::nullopt, false, P::storageFailure}),
    [](const auto& info) { return info.param.name; });

// Fixes the order and spelling of the cases. A presentation that is added, renamed or moved fails
// here until the list is changed to match.
TEST(PersistentAccessPresentationTest, CasesAreListedInOrderWithTheirNames) {
    const std::vector<std::string> expected{"checking",       "off",         "approval",          "paused",
                                            "starting",       "available",   "policy",            "network",
                                            "pausePending",   "storageFailure", "unreachable",    "unavailable",
                                            "backgroundDisabled"};
    std::vector<std::string> names;
    // emplace_back constructs each string from whatever caseName returns, so no implicit
    // conversion to std::string is needed.
    for (P presentation : allCases<P>()) names.emplace_back(caseName(presentation));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(caseNamed<P>("available"), P::available);
    // The lookup is case-sensitive, and a name without a match gives an empty optional instead of
    // some default case.
    EXPECT_EQ(caseNamed<P>("Available"), std::nullopt);
}

// The parameter is the presentation itself, used both as the input of the preview and as the
// expected result.
class PersistentAccessPreviewTest : public ::testing::TestWithParam<P> {};

TEST_P(PersistentAccessPreviewTest, ShowsTheRequestedPresentationWithoutControls) {
    const auto network = testing::persistentAccessNetwork(0, 12);
    const auto model = PersistentAccessModel::preview(GetParam(), network);
    EXPECT_EQ(model->presentation(), GetParam());
    // Without controls neither action is offered, whatever the presentation. A paused model on the
    // bench can be enabled, for instance, but a paused preview cannot.
    EXPECT_FALSE(model->hasControls());
    EXPECT_FALSE(model->canEnable());
    EXPECT_FALSE(model->canPause());
    // Checking stands for a state with no inspected service, so there is no network to compare.
    // For the others the network is read from the state and not through network(), which withholds
    // it in some presentations.
    if (GetParam() == P::checking)
        EXPECT_FALSE(model->state().service);
    else
        EXPECT_EQ(model->state().service->network, network);
}

// The values come from allCases, so a new presentation gets a preview test without an edit here.
// The names come from caseName and must therefore stay valid as test names.
INSTANTIATE_TEST_SUITE_P(EveryPresentation, PersistentAccessPreviewTest, ::testing::ValuesIn(allCases<P>()),
                         [](const auto& info) { return std::string(caseName(info.param)); });

// A plain TEST that shares only the name of the fixture above. The parameterized tests are
// registered under the prefix EveryPresentation/, so GoogleTest sees two suites and does not
// report mixed fixtures.
TEST(PersistentAccessPreviewTest, AvailablePreviewShowsTheGivenNetwork) {
    const auto network = testing::persistentAccessNetwork(1, 12);
    EXPECT_EQ(PersistentAccessModel::preview(P::available, network)->network(), network);
    // A preview made without a network reports none, even in a presentation that would show one.
    EXPECT_EQ(PersistentAccessModel::preview(P::available, std::nullopt)->network(), std::nullopt);
}

/// Derived values after one applied inspection, optionally after an
/// operation that failed with `actionProblem`.
struct PersistentAccessDerivedCase {
    std::string name;
    AfterLoginServiceState service;
    // Also selects the path of the test: a value makes an operation fail with it, an empty one
    // applies a plain inspection.
    std::optional<WorkerControlError> actionProblem;
    P presentation;
    bool canEnable;
    // Serves as the expected value of canPause too. It is not the opposite of canEnable: policy
    // expects both to be true, and approval expects both to be false.
    bool isEnabled;
    // Does not follow from the presentation alone. Of the unreachable rows, those with the default
    // item expect recovery, and those whose item is notFound or unknown do not.
    bool showsRecovery;
    // Says only whether a network is present; its contents are not compared in this test.
    bool showsNetwork;
};

class PersistentAccessDerivedTest : public ::testing::TestWithParam<PersistentAccessDerivedCase> {};

TEST_P(PersistentAccessDerivedTest, FollowsTheInspectedState) {
    const PersistentAccessDerivedCase& c = GetParam();
    testing::PersistentAccessModelBench bench;
    if (c.actionProblem) {
        // Set before the run, because the rows expect values that depend on this service as well
        // as on the recorded problem.
        bench.service = c.service;
        // The init capture copies the problem into the lambda, so the action does not refer back
        // to the test parameter when it is called later.
        bench.actionThrows = [problem = *c.actionProblem] { throw WorkerControlFailure(problem); };
        bench.run([&](PersistentAccessModel& m) { return m.perform(PersistentAccessOperation::pausing, m.controls()->pause); });
        // Stops the row if the thrown problem did not reach the state. The checks below would
        // otherwise describe a plain inspection and could pass or fail for the wrong reason.
        ASSERT_EQ(bench.model->state().actionProblem, c.actionProblem);
    } else {
        bench.inspected(c.service);
    }
    const PersistentAccessModel& model = *bench.model;
    EXPECT_EQ(model.presentation(), c.presentation);
    EXPECT_EQ(model.canEnable(), c.canEnable);
    EXPECT_EQ(model.isEnabled(), c.isEnabled);
    // Pausing is expected exactly when access counts as enabled, so the table has no column of its
    // own for it.
    EXPECT_EQ(model.canPause(), c.isEnabled);
    EXPECT_EQ(model.showsRecovery(), c.showsRecovery);
    EXPECT_EQ(model.network().has_value(), c.showsNetwork);
}

// The network for rows that test its visibility. unconfirmedPauseOverAvailable and
// storageFailureOfLastOperation carry it too and still expect none, which shows that it is
// withheld and not just absent.
LinkConnectivitySnapshot persistentAccessDerivedNetwork() { return testing::persistentAccessNetwork(1, 30); }

// One presentation can come with different flags. Four rows give unreachable: with a service
// problem, enabling and recovery are both offered; with the item notFound, only enabling; with no
// intent, only recovery; with an unknown item, neither. The flags must therefore be derived from
// the service and not from the presentation alone.
INSTANTIATE_TEST_SUITE_P(
    Values, PersistentAccessDerivedTest,
    ::testing::Values(
        PersistentAccessDerivedCase{"available",
                                    PersistentAccessServiceSpec{.network = persistentAccessDerivedNetwork()}.build(),
                                    std::nullopt, P::available, false, true, false, true},
        PersistentAccessDerivedCase{"starting",
                                    PersistentAccessServiceSpec{.phase = Phase::starting,
                                                                .network = persistentAccessDerivedNetwork()}
                                        .build(),
                                    std::nullopt, P::starting, false, true, false, true},
        PersistentAccessDerivedCase{"policy", PersistentAccessServiceSpec{.phase = Phase::waitingForPolicy}.build(),
                                    std::nullopt, P::policy, true, true, false, false},
        PersistentAccessDerivedCase{
            "off",
            PersistentAccessServiceSpec{.item = BackgroundItemStatus::notRegistered,
                                        .intent = AfterLoginIntent::at(0, false),
                                        .phase = std::nullopt}
                .build(),
            std::nullopt, P::off, true, false, false, false},
        PersistentAccessDerivedCase{"paused",
                                    [] {
                                        // The helper returns a finished state and not a spec, so
                                        // the network is added to the local copy afterwards.
                                        auto s = testing::persistentAccessPausedService();
                                        s.network = persistentAccessDerivedNetwork();
                                        return s;
                                    }(),
                                    std::nullopt, P::paused, true, false, false, true},
        PersistentAccessDerivedCase{"pausePending",
                                    PersistentAccessServiceSpec{.intent = AfterLoginIntent::at(3, false),
                                                                .desiredEnabled = true}
                                        .build(),
                                    std::nullopt, P::pausePending, false, true, true, false},
        PersistentAccessDerivedCase{
            "approval",
            PersistentAccessServiceSpec{.item = BackgroundItemStatus::requiresApproval,
                                        .intent = AfterLoginIntent::at(1, false),
                                        .phase = std::nullopt}
                .build(),
            std::nullopt, P::approval, false, false, false, false},
        PersistentAccessDerivedCase{"backgroundDisabled",
                                    PersistentAccessServiceSpec{.item = BackgroundItemStatus::notRegistered,
                                                                .phase = std::nullopt}
                                        .build(),
                                    std::nullopt, P::backgroundDisabled, true, true, false, false},
        PersistentAccessDerivedCase{"unreachableWithItemEnabled",
                                    PersistentAccessServiceSpec{.problem = WorkerControlError::unavailable}.build(),
                                    std::nullopt, P::unreachable, true, true, true, false},
        PersistentAccessDerivedCase{"unreachableItemNotFound",
                                    PersistentAccessServiceSpec{.item = BackgroundItemStatus::notFound}.build(),
                                    std::nullopt, P::unreachable, true, true, false, false},
        PersistentAccessDerivedCase{"unknownItem",
                                    PersistentAccessServiceSpec{.item = BackgroundItemStatus::unknown}.build(),
                                    std::nullopt, P::unreachable, false, true, false, false},
        PersistentAccessDerivedCase{"notQualified", PersistentAccessServiceSpec{.qualified = false}.build(),
                                    std::nullopt, P::unavailable, false, true, false, false},
        PersistentAccessDerivedCase{"noIntent", PersistentAccessServiceSpec{.intent = std::nullopt}.build(),
                                    std::nullopt, P::unreachable, false, true, true, false},
        PersistentAccessDerivedCase{"storageFailureOfLastOperation",
                                    [] {
                                        // The same service as in the paused row, so the
                                        // differences come from the failed operation alone:
                                        // isEnabled changes from false to true, canEnable from
                                        // true to false, and the network is no longer shown.
                                        auto s = testing::persistentAccessPausedService();
                                        s.network = persistentAccessDerivedNetwork();
                                        return s;
                                    }(),
                                    WorkerControlError::storageFailure, P::storageFailure, false, true, false, false},
        PersistentAccessDerivedCase{"unconfirmedPauseOverAvailable",
                                    PersistentAccessServiceSpec{.network = persistentAccessDerivedNetwork()}.build(),
                                    WorkerControlError::pausePending, P::pausePending, false, true, true, false},
        PersistentAccessDerivedCase{"invalidRequestKeptBesideAvailable",
                                    PersistentAccessServiceSpec{.network = persistentAccessDerivedNetwork()}.build(),
                                    WorkerControlError::invalidRequest, P::available, false, true, false, true}),
    [](const auto& info) { return info.param.name; });

// The bench is neither inspected nor run here, so the model still has its initial state. Each flag
// must be false, so that no action is offered on a guess.
TEST(PersistentAccessDerivedTest, NothingIsKnownBeforeTheFirstInspection) {
    testing::PersistentAccessModelBench bench;
    EXPECT_EQ(bench.model->presentation(), P::checking);
    EXPECT_FALSE(bench.model->canEnable());
    EXPECT_FALSE(bench.model->isEnabled());
    EXPECT_FALSE(bench.model->canPause());
    EXPECT_FALSE(bench.model->showsRecovery());
    EXPECT_EQ(bench.model->network(), std::nullopt);
    // Without a service the activity is the explicit Unknown alternative, so a caller can tell it
    // from a real reading.
    EXPECT_EQ(bench.model->updateActivity(100), LinkUpdateActivity{LinkUpdateActivity::Unknown{}});
}

}  // namespace
}  // namespace vantely
