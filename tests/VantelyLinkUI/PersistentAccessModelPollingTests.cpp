/*
 * Drives the model's polling task on the virtual clock. Polling inspects, reconciles the
 * installation once, inspects again and then inspects every second, skipping ticks while an
 * operation runs. The parameterized test holds the reconcile step to see what the model shows in
 * the meantime. The remaining tests cover how polling ends: by shutdown, by the model being
 * released, or by never starting without controls.
 */
#include <gtest/gtest.h>

#include <string>

#include "PersistentAccessModelBench.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::PersistentAccessModelBench;
using testing::PersistentAccessServiceSpec;
using P = PersistentAccessPresentation;
using Calls = std::vector<std::string>;

TEST(PersistentAccessPollingTest, InspectsReconcilesInspectsThenEverySecond) {
    PersistentAccessModelBench bench;
    bench.model->startPolling();
    bench.model->startPolling();  // one task only
    // `startPolling` only queues the task; the loop has to run before any control is called.
    bench.settle();
    EXPECT_EQ(bench.calls, (Calls{"inspect", "reconcile", "inspect"}));
    EXPECT_EQ(bench.model->presentation(), P::available);

    // One millisecond short of the interval, so no inspection may be added yet; the next
    // millisecond brings the third.
    bench.advance(999ms);
    EXPECT_EQ(bench.count("inspect"), 2u);
    bench.advance(1ms);
    EXPECT_EQ(bench.count("inspect"), 3u);
    // Advanced in two steps because each one also runs the loop, which lets the task begin its
    // next wait before the clock moves again.
    bench.advance(1s);
    bench.advance(1s);
    EXPECT_EQ(bench.count("inspect"), 5u);
    EXPECT_EQ(bench.count("reconcile"), 1u);
}

/// What the model shows while the installation is reconciled.
struct PersistentAccessReconcileCase {
    std::string name;
    AfterLoginServiceState service;
    // Whether the model should count as updating, and so present `starting`, while reconcile is
    // held.
    bool updating;
    bool reconcileThrows;
};

class PersistentAccessReconcileTest : public ::testing::TestWithParam<PersistentAccessReconcileCase> {};

TEST_P(PersistentAccessReconcileTest, ShowsStartingOnlyWhileAnEnabledWorkerIsReconciled) {
    const PersistentAccessReconcileCase& c = GetParam();
    PersistentAccessModelBench bench;
    bench.service = c.service;
    // A report with activity at 10 gives the model something to withhold. Without it, the network
    // and activity checks below would pass even if nothing were hidden.
    bench.service.network = testing::persistentAccessNetwork(0, 10);
    bench.reconcileThrows = c.reconcileThrows;
    bench.hold("reconcile");
    bench.model->startPolling();
    bench.settle();
    // Worked out from the same service with the updating flag off. It is the expected presentation
    // after reconcile, and during it too when the worker is not being updated.
    const P inspected = presentationOf(PersistentAccessModelState{.service = bench.service,
                                                                  .operation = std::nullopt,
                                                                  .actionProblem = std::nullopt,
                                                                  .isUpdatingInstallation = false});
    EXPECT_EQ(bench.model->state().isUpdatingInstallation, c.updating);
    EXPECT_EQ(bench.model->presentation(), c.updating ? P::starting : inspected);
    if (c.updating) {
        // The inspection has an age of zero and would answer idle since 10, so only the running
        // update makes this unknown.
        EXPECT_EQ(bench.model->updateActivity(bench.uptime), LinkUpdateActivity{LinkUpdateActivity::Unknown{}});
        EXPECT_EQ(bench.model->network(), std::nullopt);
    }

    // In the failing case the control throws right after this. The flag must still be cleared and
    // the second inspection still made.
    bench.open("reconcile");
    EXPECT_FALSE(bench.model->state().isUpdatingInstallation);
    EXPECT_EQ(bench.model->presentation(), inspected);
    EXPECT_EQ(bench.calls, (Calls{"inspect", "reconcile", "inspect"}));
}

// Updating is shown only for an enabled worker on a qualified machine with its item registered.
// The last two rows each change one field of that state, and either change is enough to turn it
// off.
INSTANTIATE_TEST_SUITE_P(
    Reconcile, PersistentAccessReconcileTest,
    ::testing::Values(
        PersistentAccessReconcileCase{"enabledWorker", PersistentAccessServiceSpec{}.build(), true, false},
        PersistentAccessReconcileCase{"enabledWorkerFailingReconcile", PersistentAccessServiceSpec{}.build(), true,
                                      true},
        PersistentAccessReconcileCase{"pausedWorker", testing::persistentAccessPausedService(), false, false},
        PersistentAccessReconcileCase{"itemNotRegistered",
                                      PersistentAccessServiceSpec{.item = BackgroundItemStatus::notRegistered}.build(),
                                      false, false},
        PersistentAccessReconcileCase{"notQualified", PersistentAccessServiceSpec{.qualified = false}.build(), false,
                                      false}),
    [](const auto& info) { return info.param.name; });

TEST(PersistentAccessPollingTest, TickDuringAnOperationIsSkipped) {
    PersistentAccessModelBench bench;
    bench.model->startPolling();
    bench.settle();
    // The two inspections of the start sequence are done, so later entries come from ticks or from
    // the pause.
    ASSERT_EQ(bench.count("inspect"), 2u);

    bench.hold("pause");
    // The returned task handle is dropped, yet the pause goes on; its inspection appears once the
    // gate opens.
    bench.start([model = bench.model] { return model->pause(); });
    bench.advance(1s);
    bench.advance(1s);
    EXPECT_EQ(bench.calls, (Calls{"inspect", "reconcile", "inspect", "pause"}));
    bench.open("pause");
    EXPECT_EQ(bench.calls, (Calls{"inspect", "reconcile", "inspect", "pause", "inspect"}));
    // The skipped ticks did not end the polling: the next one makes the fourth inspection, after
    // two at the start and one by the pause.
    bench.advance(1s);
    EXPECT_EQ(bench.count("inspect"), 4u);
}

TEST(PersistentAccessPollingTest, ShutdownEndsThePolling) {
    PersistentAccessModelBench bench;
    bench.model->startPolling();
    bench.settle();
    // Copied first, because the model gives up its own handle at shutdown and the end of the task
    // could not be checked otherwise.
    const runtime::Task<> polling = bench.model->pollingTask();
    ASSERT_TRUE(polling);
    bench.model->shutdown();
    bench.settle();
    EXPECT_TRUE(polling.isFinished());
    EXPECT_FALSE(bench.model->pollingTask());
    bench.advance(5s);
    EXPECT_EQ(bench.count("inspect"), 2u);
}

TEST(PersistentAccessPollingTest, PollingDoesNotKeepTheModelAlive) {
    PersistentAccessModelBench bench;
    bench.model->startPolling();
    bench.settle();
    const runtime::Task<> polling = bench.model->pollingTask();
    std::weak_ptr<PersistentAccessModel> weak = bench.model;
    // Drops the bench's reference. The weak pointer must expire at once, before the loop runs, so
    // the sleeping task may not hold a strong reference.
    bench.model.reset();
    EXPECT_TRUE(weak.expired());
    // Lets the sleeping task wake, find the model gone and end without another inspection.
    bench.advance(2s);
    EXPECT_TRUE(polling.isFinished());
    EXPECT_EQ(bench.count("inspect"), 2u);
}

TEST(PersistentAccessPollingTest, NoPollingWithoutControls) {
    // A preview model has no controls, so `startPolling` creates no task and the given
    // presentation stays.
    const auto model = PersistentAccessModel::preview(P::checking, std::nullopt);
    model->startPolling();
    EXPECT_FALSE(model->pollingTask());
    EXPECT_EQ(model->presentation(), P::checking);
}

}  // namespace
}  // namespace vantely
