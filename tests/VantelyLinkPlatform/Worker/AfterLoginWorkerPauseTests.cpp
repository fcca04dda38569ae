/*
 * Checks the client operations that change the worker: pausing, enabling with its repair, and the
 * installation check. Each test drives an `AfterLoginWorkerClient` against a `ScriptedWorld` and
 * compares the recorded commands, waits and unregistrations. A pause stores the disabled intent at
 * the next revision, asks an enabled item's worker to reconcile and, without confirmation of that
 * revision, unregisters the item. Scripted answers read the stored intent when the command
 * arrives, so `reflecting` and `lagging` are relative to what the client has just written.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/VantelyLinkPlatform/Worker/WorkerClientTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::ClientLoop;
using testing::Phase;
using testing::ScriptedWorld;
using Status = BackgroundItemStatus;
using Names = std::vector<std::string>;

// `vouched` matters only where `failure` is empty, because a failed pause returns no snapshot to
// examine.
struct PauseCase {
    const char* label;
    std::function<void(ScriptedWorld&)> arrange;
    std::optional<WorkerControlError> failure;
    Names commands;
    int unregistrations;
    /// The snapshot returned is the one the client vouches for (not the worker's).
    bool vouched;
};

const PauseCase pauseCases[] = {
    {"unregistered item: no exchange", [](ScriptedWorld& w) { w.item = Status::notRegistered; }, std::nullopt, {},
     0, true},
    {"item awaiting approval: no exchange", [](ScriptedWorld& w) { w.item = Status::requiresApproval; },
     std::nullopt, {}, 0, true},
    {"item not found: no exchange", [](ScriptedWorld& w) { w.item = Status::notFound; }, std::nullopt, {}, 0, true},
    {"unknown item", [](ScriptedWorld& w) { w.item = Status::unknown; }, WorkerControlError::pausePending, {}, 0,
     false},
    {"worker confirms", [](ScriptedWorld& w) { w.answers = {testing::reflecting()}; }, std::nullopt, {"reconcile"},
     0, false},
    {"worker on an older revision: forced pause", [](ScriptedWorld& w) { w.answers = {testing::lagging()}; },
     std::nullopt, {"reconcile"}, 1, true},
    {"worker unreachable: forced pause", [](ScriptedWorld& w) { w.answers = {testing::unreachable()}; },
     std::nullopt, {"reconcile"}, 1, true},
    {"forced pause leaves the item enabled", [](ScriptedWorld& w) {
         // The pause stores revision 5 and the worker still reports 4, so the item is
         // unregistered. Success then depends on the status read afterwards, not on the
         // unregistration returning without an error.
         w.answers = {testing::lagging()};
         w.afterUnregister = Status::enabled;
     },
     WorkerControlError::pausePending, {"reconcile"}, 1, false},
    {"forced pause leaves the item unknown", [](ScriptedWorld& w) {
         // An unknown status does not prove the removal, so it fails like an item that is still
         // enabled.
         w.answers = {testing::lagging()};
         w.afterUnregister = Status::unknown;
     },
     WorkerControlError::pausePending, {"reconcile"}, 1, false},
    {"forced pause cannot unregister", [](ScriptedWorld& w) {
         // The count still reaches 1 because the scripted item counts the attempt before it
         // throws.
         w.answers = {testing::unreachable()};
         w.unregisterFails = true;
     },
     WorkerControlError::pausePending, {"reconcile"}, 1, false},
    {"unwritable intent still stops the worker", [](ScriptedWorld& w) {
         // The stored intent stays enabled here, and the command is `pauseNow` instead of
         // `reconcile`. The write error outranks the unreachable worker, and no unregistration
         // follows.
         w.writeFails = true;
         w.answers = {testing::unreachable()};
     },
     WorkerControlError::storageFailure, {"pauseNow"}, 0, false},
};

class AfterLoginWorkerPause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(AfterLoginWorkerPause, ConfirmsOrForcesThePause) {
    const PauseCase& row = GetParam();
    SCOPED_TRACE(row.label);
    ScriptedWorld world;
    world.intent = AfterLoginIntent::at(4, true);
    row.arrange(world);
    ClientLoop loop;
    AfterLoginWorkerClient client(loop.executor(), world.store(), true, world.options());

    std::optional<AfterLoginWorkerSnapshot> result;
    // The coroutine reaches its captures through the lambda object, which lives until the end of
    // this full expression. That is long enough because `failureOf` drives the work to completion
    // before it returns; storing the awaitable for later would leave it with dangling captures.
    // `failureOf` drops the value, so the snapshot is carried out through `result`.
    std::optional<WorkerControlError> failure = loop.failureOf([&]() -> runtime::asio::awaitable<void> {
        auto pausing = client.pause();
        result = co_await std::move(pausing);
    }());

    EXPECT_EQ(failure, row.failure);
    EXPECT_EQ(world.commands, row.commands);
    EXPECT_EQ(world.unregistrations, row.unregistrations);
    EXPECT_EQ(world.registrations, 0);
    // A pause that fails with `pausePending` has still stored the disabled intent, turning
    // revision 4 into 5. Only a failed write leaves the old one.
    EXPECT_EQ(world.intent, row.failure == WorkerControlError::storageFailure ? AfterLoginIntent::at(4, true)
                                                                               : AfterLoginIntent::at(5, false));
    if (failure) return;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->phase, Phase::paused);
    EXPECT_FALSE(result->desiredEnabled);
    EXPECT_EQ(result->intentRevision, 5u);
    // Snapshots from the scripted worker carry policy revision 1, so one without a policy revision
    // and with no completed checks was made by the client.
    EXPECT_EQ(!result->registrationPolicyRevision && result->completedPolicyChecks == 0, row.vouched);
}

INSTANTIATE_TEST_SUITE_P(Rows, AfterLoginWorkerPause, ::testing::ValuesIn(pauseCases),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

// Enabling stores revision 1 and the pause stores revision 2, so the repair finds a different
// intent when its wait ends.
TEST(AfterLoginWorkerInterleaving, PauseDuringARepairOvertakesIt) {
    ScriptedWorld world;
    ClientLoop loop;
    AfterLoginWorkerClient client(loop.executor(), world.store(), true, world.options());
    world.answers = {testing::unreachable()};
    std::optional<WorkerControlError> pauseFailure;
    bool paused = false;
    // While the repair waits for its first poll, the user pauses: the worker
    // cannot confirm, and the forced pause finds the repair still running.
    world.duringWait = [&]() -> runtime::asio::awaitable<void> {
        if (std::exchange(paused, true)) co_return;
        // The failure has to be caught here: if it left the wait, it would end the repair under
        // test and surface as the error of `enable()`.
        try {
            auto pausing = client.pause();
            co_await std::move(pausing);
        } catch (const WorkerControlFailure& failure) {
            pauseFailure = failure.code();
        }
    };

    // Two `reconcile` commands come from enabling before its wait, the third from the pause inside
    // it.
    std::optional<WorkerControlError> enableFailure = loop.failureOf(client.enable());

    EXPECT_EQ(pauseFailure, WorkerControlError::pausePending);
    EXPECT_EQ(enableFailure, WorkerControlError::unavailable);
    EXPECT_EQ(world.waits, (std::vector<std::chrono::seconds>{1s}));
    EXPECT_EQ(world.intent, AfterLoginIntent::at(2, false));
    // The repair stopped at its intent check after the wait: no poll followed.
    EXPECT_EQ(world.commands, (Names{"reconcile", "reconcile", "reconcile"}));
    // Once the repair has ended, a pause may force its way again.
    world.answers = {testing::lagging()};
    // An item that is not enabled would let the pause succeed without any exchange, and the forced
    // path would go untested.
    world.item = Status::enabled;
    EXPECT_EQ(loop.failureOf(client.pause()), std::nullopt);
}

struct ReconcileCase {
    const char* label;
    std::function<void(ScriptedWorld&)> arrange;
    Names commands;
    std::vector<std::chrono::seconds> waits;
    int unregistrations;
};

const ReconcileCase reconcileCases[] = {
    {"current worker: nothing to do", [](ScriptedWorld& w) { w.answers = {testing::reflecting()}; }, {"status"}, {},
     0},
    {"outdated worker is repaired", [](ScriptedWorld& w) {
         // Build 99 is behind the installed 100, so the item is unregistered once and `reconcile`
         // takes the second answer.
         w.answers = {testing::reflecting(testing::scriptedInstalledBuild - 1), testing::reflecting()};
     },
     {"status", "reconcile"}, {}, 1},
    {"outdated worker in storage failure is left alone", [](ScriptedWorld& w) {
         // The build is just as outdated as in the row above, but the `storageFailure` phase stops
         // the repair after the status.
         w.answers = {[](const ScriptedWorld& world) {
             return testing::statusReply(testing::workerSnapshot(Phase::storageFailure, true, world.intent.revision,
                                                                 testing::scriptedInstalledBuild - 1));
         }};
     },
     {"status"}, {}, 0},
    {"absent worker is asked once more, then repaired", [](ScriptedWorld& w) {
         // One missed answer does not start a repair: the client waits a second and asks again,
         // and only the second silence leads to the unregistration.
         w.answers = {testing::unreachable(), testing::unreachable(), testing::reflecting()};
     },
     {"status", "status", "reconcile"}, {1s}, 1},
    {"disabled intent: nothing", [](ScriptedWorld& w) { w.intent = AfterLoginIntent::at(3, false); }, {}, {}, 0},
    {"item not enabled: nothing", [](ScriptedWorld& w) { w.item = Status::requiresApproval; }, {}, {}, 0},
};

class AfterLoginWorkerReconcile : public ::testing::TestWithParam<ReconcileCase> {};

TEST_P(AfterLoginWorkerReconcile, ChecksTheInstallationOnce) {
    const ReconcileCase& row = GetParam();
    SCOPED_TRACE(row.label);
    ScriptedWorld world;
    world.intent = AfterLoginIntent::at(3, true);
    row.arrange(world);
    ClientLoop loop;
    AfterLoginWorkerClient client(loop.executor(), world.store(), true, world.options());

    EXPECT_EQ(loop.failureOf(client.reconcileInstallation()), std::nullopt);
    EXPECT_EQ(world.commands, row.commands);
    EXPECT_EQ(world.waits, row.waits);
    EXPECT_EQ(world.unregistrations, row.unregistrations);

    // A row without commands stopped at a precondition, which decides what the second call below
    // may do.
    const bool checked = !row.commands.empty();
    world.commands.clear();
    // Both preconditions are met again at the same revision, so if the second call stays silent,
    // the earlier check is the reason.
    world.intent = AfterLoginIntent::at(world.intent.revision, true);
    world.item = Status::enabled;
    world.answers = {testing::reflecting()};
    EXPECT_EQ(loop.failureOf(client.reconcileInstallation()), std::nullopt);
    // Checked once per client; a call that passed no precondition did not count.
    EXPECT_EQ(world.commands, checked ? Names{} : Names{"status"});
}

INSTANTIATE_TEST_SUITE_P(Rows, AfterLoginWorkerReconcile, ::testing::ValuesIn(reconcileCases),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

// The intent and the item are both enabled, so the `false` passed to the client is all that holds
// it back. A command would be recorded even with no answer scripted.
TEST(AfterLoginWorkerReconcileQualification, UnqualifiedNetworkingDoesNothing) {
    ScriptedWorld world;
    world.intent = AfterLoginIntent::at(3, true);
    ClientLoop loop;
    AfterLoginWorkerClient client(loop.executor(), world.store(), false, world.options());
    EXPECT_EQ(loop.failureOf(client.reconcileInstallation()), std::nullopt);
    EXPECT_TRUE(world.commands.empty());
}

}  // namespace
}  // namespace vantely
