/*
 * Exercises the model's operations and inspections, mostly by holding a scripted control at a gate
 * and looking at the model in between. An operation runs its control, then inspects, and only then
 * stops being the current one; an error from the control is kept until the service shows it
 * resolved or another operation starts. The ordering tests let work finish late, after a newer
 * operation or a shutdown, and check that its result is dropped. Others cover update refreshes,
 * which wait for a running inspection while a plain inspect returns at once. The last test covers
 * change notifications.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "PersistentAccessModelBench.hpp"

namespace vantely {
namespace {

using testing::PersistentAccessModelBench;
using testing::PersistentAccessServiceSpec;
using P = PersistentAccessPresentation;
using Calls = std::vector<std::string>;

// With no phase the spec builds no worker at all. This state offers enabling but not pausing,
// which the tests below rely on.
AfterLoginServiceState persistentAccessOperationOff() {
    return PersistentAccessServiceSpec{.item = BackgroundItemStatus::notRegistered,
                                       .intent = AfterLoginIntent::at(0, false),
                                       .phase = std::nullopt}
        .build();
}

// A named function, so that `bench.run` can take it by pointer in more than one test.
runtime::asio::awaitable<void> persistentAccessEnable(PersistentAccessModel& model) { return model.enable(); }

TEST(PersistentAccessOperationTest, EnableRunsTheActionThenInspects) {
    PersistentAccessModelBench bench;
    bench.inspected(persistentAccessOperationOff());
    ASSERT_TRUE(bench.model->canEnable());
    // The bench applies this after the gate opens and before the action returns, so the inspection
    // that follows already sees the available worker.
    bench.serviceAfterAction = PersistentAccessServiceSpec{}.build();
    // The gate must be in place before the start, because `start` runs the loop until nothing is
    // ready and the operation would otherwise finish there.
    bench.hold("enable");
    auto task = bench.start([model = bench.model] { return model->enable(); });

    // While it runs: no second operation, no inspection, nothing to show.
    EXPECT_EQ(bench.model->state().operation, PersistentAccessOperation::enabling);
    EXPECT_FALSE(bench.model->canEnable());
    EXPECT_FALSE(bench.model->canPause());
    EXPECT_FALSE(bench.model->showsRecovery());
    EXPECT_EQ(bench.model->network(), std::nullopt);
    // Returns without calling the control, as the call list below shows; `run` also fails if the
    // task were left waiting.
    bench.run([](PersistentAccessModel& m) { return m.inspect(); });
    bench.open("enable");

    EXPECT_TRUE(task.isFinished());
    // The first inspection is the setup and the second belongs to the operation. The one requested
    // while enabling ran left no entry.
    EXPECT_EQ(bench.calls, (Calls{"inspect", "enable", "inspect"}));
    EXPECT_EQ(bench.model->state().operation, std::nullopt);
    EXPECT_EQ(bench.model->presentation(), P::available);
    // Counts the one operation begun. Neither the setup inspection nor the operation's own adds to
    // it.
    EXPECT_EQ(bench.model->generation(), 1u);
}

// An available worker does not offer enabling, and an unregistered item does not offer pausing.
// Both calls must end before any control is reached, so only the two setup inspections are logged
// and the generation stays 0.
TEST(PersistentAccessOperationTest, PauseAndEnableDoNothingWhenNotOffered) {
    PersistentAccessModelBench bench;
    bench.inspected(PersistentAccessServiceSpec{}.build());
    bench.run(persistentAccessEnable);
    bench.inspected(persistentAccessOperationOff());
    bench.run([](PersistentAccessModel& m) { return m.pause(); });
    EXPECT_EQ(bench.calls, (Calls{"inspect", "inspect"}));
    EXPECT_EQ(bench.model->generation(), 0u);
}

TEST(PersistentAccessOperationTest, PauseRunsThePauseControl) {
    PersistentAccessModelBench bench;
    bench.inspected(PersistentAccessServiceSpec{}.build());
    // Stands for a pause that took effect: the following inspection finds intent and worker paused
    // at revision 3.
    bench.serviceAfterAction = testing::persistentAccessPausedService();
    bench.run([](PersistentAccessModel& m) { return m.pause(); });
    EXPECT_EQ(bench.calls, (Calls{"inspect", "pause", "inspect"}));
    EXPECT_EQ(bench.model->presentation(), P::paused);
    EXPECT_FALSE(bench.model->isEnabled());
}

/// An operation whose action throws, followed by its own inspection.
struct PersistentAccessFailureCase {
    std::string name;
    // Called by the scripted action to throw; null means that the action succeeds.
    std::function<void()> failure;
    // What the inspection after the action answers, and so the evidence for keeping or clearing
    // the problem.
    AfterLoginServiceState inspected;
    // The action problem left once the operation has ended, or `nullopt` if the inspection
    // resolved it.
    std::optional<WorkerControlError> kept;
};

class PersistentAccessFailureTest : public ::testing::TestWithParam<PersistentAccessFailureCase> {};

TEST_P(PersistentAccessFailureTest, KeepsTheProblemUntilTheServiceShowsItResolved) {
    const PersistentAccessFailureCase& c = GetParam();
    PersistentAccessModelBench bench;
    bench.service = c.inspected;
    bench.actionThrows = c.failure;
    // Each row runs as a pause, even those about approval or storage, so the outcome differs only
    // by the error and the inspected service.
    bench.run([](PersistentAccessModel& m) { return m.perform(PersistentAccessOperation::pausing, m.controls()->pause); });
    EXPECT_EQ(bench.calls, (Calls{"pause", "inspect"}));
    EXPECT_EQ(bench.model->state().operation, std::nullopt);
    // The inspected service is stored even when the action failed; a kept problem sits beside it
    // and does not replace it.
    EXPECT_EQ(bench.model->state().service, c.inspected);
    EXPECT_EQ(bench.model->state().actionProblem, c.kept);
}

// The error is captured by value, as the returned function runs long after this call has ended.
std::function<void()> persistentAccessThrowing(WorkerControlError error) {
    return [error] { throw WorkerControlFailure(error); };
}

// Errors that describe a condition come in pairs. `pausePending` goes once the worker is paused,
// `approvalRequired` once the item is enabled, and `unavailable` once a matching worker answers
// without a problem; otherwise each stays. An exception of another type is recorded as
// `unavailable`, and stays here because no worker is reported. `invalidRequest` and
// `storageFailure` survive even a healthy inspection, since nothing in the service state can show
// them resolved.
INSTANTIATE_TEST_SUITE_P(
    Failures, PersistentAccessFailureTest,
    ::testing::Values(
        PersistentAccessFailureCase{"pausePendingConfirmedPaused",
                                    persistentAccessThrowing(WorkerControlError::pausePending),
                                    testing::persistentAccessPausedService(), std::nullopt},
        PersistentAccessFailureCase{"pausePendingStillRunning",
                                    persistentAccessThrowing(WorkerControlError::pausePending),
                                    PersistentAccessServiceSpec{}.build(), WorkerControlError::pausePending},
        PersistentAccessFailureCase{"approvalGranted", persistentAccessThrowing(WorkerControlError::approvalRequired),
                                    PersistentAccessServiceSpec{}.build(), std::nullopt},
        PersistentAccessFailureCase{
            "approvalStillRequired", persistentAccessThrowing(WorkerControlError::approvalRequired),
            PersistentAccessServiceSpec{.item = BackgroundItemStatus::requiresApproval}.build(),
            WorkerControlError::approvalRequired},
        PersistentAccessFailureCase{"unavailableWorkerNowMatches",
                                    persistentAccessThrowing(WorkerControlError::unavailable),
                                    PersistentAccessServiceSpec{}.build(), std::nullopt},
        PersistentAccessFailureCase{
            "unavailableWorkerStillUnreachable", persistentAccessThrowing(WorkerControlError::unavailable),
            PersistentAccessServiceSpec{.problem = WorkerControlError::unavailable}.build(),
            WorkerControlError::unavailable},
        PersistentAccessFailureCase{"otherErrorCountsAsUnavailable",
                                    [] { throw std::runtime_error("worker gone"); },
                                    PersistentAccessServiceSpec{.phase = std::nullopt}.build(),
                                    WorkerControlError::unavailable},
        PersistentAccessFailureCase{"invalidRequestNeverCleared",
                                    persistentAccessThrowing(WorkerControlError::invalidRequest),
                                    PersistentAccessServiceSpec{}.build(), WorkerControlError::invalidRequest},
        PersistentAccessFailureCase{"storageFailureNeverCleared",
                                    persistentAccessThrowing(WorkerControlError::storageFailure),
                                    testing::persistentAccessPausedService(), WorkerControlError::storageFailure},
        PersistentAccessFailureCase{"success", nullptr, PersistentAccessServiceSpec{}.build(), std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(PersistentAccessOperationTest, NextOperationClearsTheProblem) {
    PersistentAccessModelBench bench;
    bench.actionThrows = persistentAccessThrowing(WorkerControlError::invalidRequest);
    bench.run([](PersistentAccessModel& m) { return m.perform(PersistentAccessOperation::enabling, m.controls()->enable); });
    ASSERT_EQ(bench.model->state().actionProblem, WorkerControlError::invalidRequest);
    bench.actionThrows = nullptr;
    // Holding the second action lets the test look while it still runs. The problem must be gone
    // as soon as the operation starts, not only after it succeeds.
    bench.hold("enable");
    bench.start([model = bench.model] { return model->perform(PersistentAccessOperation::enabling, model->controls()->enable); });
    EXPECT_EQ(bench.model->state().actionProblem, std::nullopt);
    bench.open("enable");
}

TEST(PersistentAccessOperationTest, InspectionBegunBeforeAnOperationIsDropped) {
    PersistentAccessModelBench bench;
    bench.service = persistentAccessOperationOff();
    // The scripted inspection copies the service before it waits at the gate, so the held call
    // will later answer with the switched-off state, whatever the service has become.
    bench.hold("inspect");
    auto early = bench.start([model = bench.model] { return model->inspect(); });
    ASSERT_TRUE(bench.model->isInspecting());

    bench.serviceAfterAction = PersistentAccessServiceSpec{}.build();
    bench.uptime = 200;
    // The single gate is already taken, so the inspection made by this operation passes straight
    // through and is stamped with uptime 200.
    bench.run([](PersistentAccessModel& m) { return m.perform(PersistentAccessOperation::enabling, m.controls()->enable); });
    ASSERT_EQ(bench.model->presentation(), P::available);

    bench.uptime = 300;
    // Releases the old answer at uptime 300. Had it been applied, the presentation would fall back
    // to the switched-off state and the inspection time would become 300.
    bench.open("inspect");
    EXPECT_TRUE(early.isFinished());
    EXPECT_FALSE(bench.model->isInspecting());
    EXPECT_EQ(bench.model->presentation(), P::available);
    EXPECT_EQ(bench.model->inspectedAt(), 200);
}

// A second operation started through `perform` overtakes one that is still waiting. When the older
// one ends, its error and anything it could inspect must leave the newer result alone.
TEST(PersistentAccessOperationTest, LaterOperationOwnsTheState) {
    PersistentAccessModelBench bench;
    bench.hold("enable");
    auto enabling = bench.start(
        [model = bench.model] { return model->perform(PersistentAccessOperation::enabling, model->controls()->enable); });
    bench.actionThrows = persistentAccessThrowing(WorkerControlError::pausePending);
    // Only "enable" is held, so the pause runs to its end. The service is still enabled, which
    // keeps `pausePending`.
    bench.run([](PersistentAccessModel& m) { return m.perform(PersistentAccessOperation::pausing, m.controls()->pause); });
    ASSERT_EQ(bench.model->state().actionProblem, WorkerControlError::pausePending);

    // The bench reads `actionThrows` after the gate, so the older enable now fails with
    // `storageFailure`. Together with the switched-off service, this makes any late write by it
    // visible below.
    bench.actionThrows = persistentAccessThrowing(WorkerControlError::storageFailure);
    bench.service = persistentAccessOperationOff();
    bench.open("enable");
    EXPECT_TRUE(enabling.isFinished());
    EXPECT_EQ(bench.model->state().operation, std::nullopt);
    EXPECT_EQ(bench.model->state().actionProblem, WorkerControlError::pausePending);
    EXPECT_EQ(bench.model->presentation(), P::pausePending);
    // One for each of the two operations; the late ending of the first adds nothing.
    EXPECT_EQ(bench.model->generation(), 2u);
}

TEST(PersistentAccessOperationTest, ShutdownDropsARunningOperation) {
    PersistentAccessModelBench bench;
    bench.hold("enable");
    auto enabling = bench.start(
        [model = bench.model] { return model->perform(PersistentAccessOperation::enabling, model->controls()->enable); });
    // The shutdown comes while the action waits. Opening the gate then lets the task finish, but
    // no service is stored.
    bench.model->shutdown();
    bench.open("enable");
    EXPECT_TRUE(enabling.isFinished());
    EXPECT_EQ(bench.model->state().service, std::nullopt);
    // One step for the operation and one for the shutdown.
    EXPECT_EQ(bench.model->generation(), 2u);
}

TEST(PersistentAccessOperationTest, CancelledWhileInspectingEndsTheOperation) {
    PersistentAccessModelBench bench;
    bench.actionThrows = persistentAccessThrowing(WorkerControlError::invalidRequest);
    // The action throws at once, so the operation gets as far as its inspection and waits there.
    bench.hold("inspect");
    auto enabling = bench.start(
        [model = bench.model] { return model->perform(PersistentAccessOperation::enabling, model->controls()->enable); });
    // The operation stays current through its inspection, not just through the action.
    ASSERT_EQ(bench.model->state().operation, PersistentAccessOperation::enabling);
    enabling.cancel();
    // Runs the loop so that the cancelled task can unwind; no gate is opened.
    bench.settle();
    EXPECT_TRUE(enabling.isFinished());
    EXPECT_EQ(bench.model->state().operation, std::nullopt);
    // The error from the action is kept although the cancelled inspection never gave an answer
    // that could confirm or clear it.
    EXPECT_EQ(bench.model->state().actionProblem, WorkerControlError::invalidRequest);
    EXPECT_EQ(bench.model->state().service, std::nullopt);
}

// Refreshes share no inspection: each waits for a free turn and then makes its own. One plain
// inspection and two refreshes therefore give three calls, never two at once.
TEST(PersistentAccessOperationTest, TwoUpdateRefreshesWaitThenInspectOneAfterTheOther) {
    PersistentAccessModelBench bench;
    bench.hold("inspect");
    bench.start([model = bench.model] { return model->inspect(); });
    auto first = bench.start([model = bench.model] { return model->refreshForUpdate(); });
    auto second = bench.start([model = bench.model] { return model->refreshForUpdate(); });
    EXPECT_EQ(bench.count("inspect"), 1u);

    // Must be added before the first gate opens, since `open` runs the loop and the next
    // inspection would pass unheld. `open` then picks the first gate, as the new one has not been
    // taken yet.
    bench.hold("inspect");
    bench.open("inspect");
    // The first waiter inspects; the second waits for that one in turn.
    EXPECT_EQ(bench.count("inspect"), 2u);
    EXPECT_FALSE(first.isFinished());
    EXPECT_FALSE(second.isFinished());

    // Ends the first refresh. The second then inspects with no gate left, so both finish within
    // this call.
    bench.open("inspect");
    EXPECT_EQ(bench.count("inspect"), 3u);
    EXPECT_TRUE(first.isFinished());
    EXPECT_TRUE(second.isFinished());
    EXPECT_FALSE(bench.model->isInspecting());
}

// Unlike `refreshForUpdate`, a second `inspect` gives up at once and makes no call of its own.
TEST(PersistentAccessOperationTest, InspectNeverWaitsForARunningOne) {
    PersistentAccessModelBench bench;
    bench.hold("inspect");
    bench.start([model = bench.model] { return model->inspect(); });
    auto second = bench.start([model = bench.model] { return model->inspect(); });
    EXPECT_TRUE(second.isFinished());
    EXPECT_EQ(bench.count("inspect"), 1u);
    bench.open("inspect");
}

TEST(PersistentAccessOperationTest, ShutdownResumesUpdateRefreshWaiters) {
    PersistentAccessModelBench bench;
    bench.hold("inspect");
    bench.start([model = bench.model] { return model->inspect(); });
    auto waiting = bench.start([model = bench.model] { return model->refreshForUpdate(); });
    ASSERT_FALSE(waiting.isFinished());

    // Shutdown must wake the waiting refresh itself, because the inspection it waits for is still
    // held at the gate.
    bench.model->shutdown();
    bench.settle();
    EXPECT_TRUE(waiting.isFinished());
    bench.open("inspect");
    // The woken refresh ended without inspecting, and the held inspection's late answer is not
    // applied either.
    EXPECT_EQ(bench.count("inspect"), 1u);
    EXPECT_EQ(bench.model->presentation(), P::checking);
}

TEST(PersistentAccessOperationTest, NothingRunsAfterShutdown) {
    PersistentAccessModelBench bench;
    // This state offers enabling, so the refusal after the shutdown is due to the shutdown and not
    // to the service.
    bench.inspected(persistentAccessOperationOff());
    bench.model->shutdown();
    EXPECT_TRUE(bench.model->terminated());
    EXPECT_FALSE(bench.model->hasControls());
    EXPECT_FALSE(bench.model->canEnable());
    bench.run([](PersistentAccessModel& m) { return m.inspect(); });
    bench.run([](PersistentAccessModel& m) { return m.refreshForUpdate(); });
    bench.run(persistentAccessEnable);
    bench.model->openLoginItems();
    bench.model->startPolling();
    EXPECT_FALSE(bench.model->pollingTask());
    // Only the inspection from before the shutdown is logged; opening the login items would have
    // added an entry too.
    EXPECT_EQ(bench.calls, (Calls{"inspect"}));
}

TEST(PersistentAccessOperationTest, OpensLoginItemsThroughTheControls) {
    PersistentAccessModelBench bench;
    bench.model->openLoginItems();
    EXPECT_EQ(bench.calls, (Calls{"openLoginItems"}));
    PersistentAccessModel::preview(P::approval, std::nullopt)->openLoginItems();  // no controls: nothing
}

TEST(PersistentAccessOperationTest, EveryFieldWriteNotifiesAndAnEqualWholeStateDoesNot) {
    PersistentAccessModelBench bench;
    int changes = 0;
    // Reading `presentation()` in the first function is what registers the dependency; the second
    // counts the changes reported for it.
    const auto track = [&] {
        return runtime::withObservationTracking([&] { (void)bench.model->presentation(); }, [&] { ++changes; });
    };
    // Applied before tracking begins, so the step from no service to this one is not counted.
    bench.inspected(PersistentAccessServiceSpec{}.build());
    auto tracking = track();
    bench.inspected(PersistentAccessServiceSpec{}.build());  // the same service again
    EXPECT_EQ(changes, 1);

    // A separate state object with no model behind it, so the counts below come only from `assign`
    // and `write`.
    PersistentAccessObservedState state;
    auto wholeTracking = runtime::withObservationTracking([&] { (void)state.get(); }, [&] { ++changes; });
    state.assign(PersistentAccessModelState{});
    EXPECT_EQ(changes, 1);
    // A write to a single field raises the count to 2, where assigning an equal whole state just
    // before left it at 1.
    state.write(&PersistentAccessModelState::isUpdatingInstallation, false);
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace vantely
