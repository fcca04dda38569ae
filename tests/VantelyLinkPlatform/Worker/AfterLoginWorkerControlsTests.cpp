/*
 * Runs the enable, pause, reconcile, inspect and login-item controls against a scripted world
 * instead of a real worker. A control passes through a worker client, which reads and writes the
 * world's stored intent and gets the scripted answers; the test then compares the intent, the
 * commands sent and the recorded diagnostic events. The recorder is created before the harness, so
 * it is in place before a control runs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "VantelyLinkPlatform/Worker/AfterLoginWorkerControls.hpp"
#include "tests/VantelyLinkPlatform/Worker/WorkerClientTesting.hpp"

namespace vantely {
namespace {

using testing::ClientLoop;
using testing::ScriptedWorld;
using Event = AccessDiagnosticEvent;
using Outcomes = std::vector<Event::Outcome>;

struct ControlsHarness {
    ScriptedWorld world;
    ClientLoop loop;
    int openedLoginItems = 0;
    // Declared last so that it is destroyed first: its client was built from the loop's executor
    // and the world's store.
    AfterLoginWorkerControls controls;

    ControlsHarness() {
        auto client = std::make_shared<AfterLoginWorkerClient>(loop.executor(), world.store(), true, world.options());
        // The callback keeps a pointer to this harness, so a harness must not be copied or moved
        // once built.
        controls = AfterLoginWorkerControls::forClient(client, [this] { ++openedLoginItems; });
    }
};

TEST(AfterLoginWorkerControls, AFailedEnableLeavesOneStartedAndOneFailedEvent) {
    testing::RecordedEvents events;
    ControlsHarness harness;
    // An item awaiting approval makes enable fail before a command is sent, which leaves the
    // events as the trace of the attempt.
    harness.world.item = BackgroundItemStatus::requiresApproval;

    EXPECT_EQ(harness.loop.failureOf(harness.controls.enable()), WorkerControlError::approvalRequired);

    EXPECT_EQ(events.outcomes(Event::Stage::workerEnable), (Outcomes{Event::Outcome::started, Event::Outcome::failed}));
    ASSERT_EQ(events.all().size(), 2u);
    EXPECT_TRUE(events.all().back().failure);
    // The shared attempt value is what ties a failure to its own start when several attempts are
    // recorded.
    EXPECT_EQ(events.all().front().attempt, events.all().back().attempt);
}

TEST(AfterLoginWorkerControls, ASucceededPauseLeavesOneStartedAndOneSucceededEvent) {
    testing::RecordedEvents events;
    ControlsHarness harness;
    harness.world.intent = AfterLoginIntent::at(1, true);
    harness.world.answers = {testing::reflecting()};

    EXPECT_EQ(harness.loop.failureOf(harness.controls.pause()), std::nullopt);

    EXPECT_EQ(events.outcomes(Event::Stage::workerPause),
              (Outcomes{Event::Outcome::started, Event::Outcome::succeeded}));
    EXPECT_EQ(events.all().size(), 2u);
    // A pause is stored as a new intent: revision 1, enabled, becomes revision 2, disabled.
    EXPECT_EQ(harness.world.intent, AfterLoginIntent::at(2, false));
}

TEST(AfterLoginWorkerControls, ReconcilingRecordsNoEventOfItsOwn) {
    testing::RecordedEvents events;
    ControlsHarness harness;
    harness.world.intent = AfterLoginIntent::at(1, true);
    harness.world.answers = {testing::reflecting()};

    EXPECT_EQ(harness.loop.failureOf(harness.controls.reconcileInstallation()), std::nullopt);

    // The worker already reflects the stored intent, so one status question settles it and no
    // reconcile command or repair follows.
    EXPECT_EQ(harness.world.commands, (std::vector<std::string>{"status"}));
    EXPECT_TRUE(events.all().empty());
}

TEST(AfterLoginWorkerControls, InspectAndOpenLoginItemsReachTheirTargets) {
    ControlsHarness harness;
    harness.world.item = BackgroundItemStatus::notRegistered;

    AfterLoginServiceState state = harness.loop.drive(harness.controls.inspect());
    harness.controls.openLoginItems();

    EXPECT_EQ(state.backgroundItem, BackgroundItemStatus::notRegistered);
    EXPECT_EQ(harness.openedLoginItems, 1);
}

}  // namespace
}  // namespace vantely
