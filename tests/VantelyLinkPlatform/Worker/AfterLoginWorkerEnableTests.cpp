/*
 * Checks by table how enabling the worker proceeds and when its registration needs repair. A row
 * arranges a scripted world of login item, stored intent and worker answers; the client then runs
 * enable() on a test loop, and the test compares the error, the commands, the waits and the
 * registration counts with the row. In the order the rows show, the login item is settled first,
 * then the intent is written, then the worker is asked to reconcile, and after that it may be
 * polled or registered anew.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/VantelyLinkPlatform/Worker/WorkerClientTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::ClientLoop;
using testing::ScriptedWorld;
using testing::WorkerAnswer;
using Status = BackgroundItemStatus;
using Seconds = std::vector<std::chrono::seconds>;
using Names = std::vector<std::string>;

// One wait precedes each status poll: 1, 2, 4 and 4 seconds make 11 per round and 22 for both. The
// waits are recorded by the scripted world.
const Seconds twoPollRounds{1s, 2s, 4s, 4s, 1s, 2s, 4s, 4s};

struct EnableCase {
    const char* label;
    std::function<void(ScriptedWorld&)> arrange;
    std::optional<WorkerControlError> failure;
    // The commands in the order they were sent, so a row fixes the path taken and not just its
    // result.
    Names commands;
    Seconds waits;
    int registrations;
    int unregistrations;
    /// The stored intent afterwards.
    AfterLoginIntent intent;
    // Defaults to true so that only the row about networking has to name it.
    bool qualified = true;
};

void withAnswers(ScriptedWorld& world, std::vector<WorkerAnswer> answers) { world.answers = std::move(answers); }

// Failures met before the intent is written leave it unset. Later ones leave it at revision 1,
// enabled: a worker that does not follow does not undo the user's choice. The last scripted answer
// keeps being given when more commands follow than there are answers.
const EnableCase enableCases[] = {
    {"enabled item, worker applies the intent", [](ScriptedWorld& w) { withAnswers(w, {testing::reflecting()}); },
     std::nullopt, {"reconcile"}, {}, 0, 0, AfterLoginIntent::at(1, true)},
    {"unregistered item is registered first", [](ScriptedWorld& w) {
         w.item = Status::notRegistered;
         withAnswers(w, {testing::reflecting()});
     },
     std::nullopt, {"reconcile"}, {}, 1, 0, AfterLoginIntent::at(1, true)},
    {"item not found is registered again", [](ScriptedWorld& w) {
         w.item = Status::notFound;
         withAnswers(w, {testing::reflecting()});
     },
     std::nullopt, {"reconcile"}, {}, 1, 0, AfterLoginIntent::at(1, true)},
    {"registering leads to approval: intent untouched", [](ScriptedWorld& w) {
         // The status after registering decides what happens next. Approval still missing stops
         // the enable before the intent is written, so the worker gets no command.
         w.item = Status::notRegistered;
         w.afterRegister = Status::requiresApproval;
     },
     WorkerControlError::approvalRequired, {}, {}, 1, 0, AfterLoginIntent::unset()},
    {"registering fails otherwise", [](ScriptedWorld& w) {
         // Registering that leaves the item unregistered is not tried a second time: the count
         // stays at one.
         w.item = Status::notRegistered;
         w.afterRegister = Status::notRegistered;
     },
     WorkerControlError::unavailable, {}, {}, 1, 0, AfterLoginIntent::unset()},
    {"unknown item: no registration", [](ScriptedWorld& w) { w.item = Status::unknown; },
     WorkerControlError::unavailable, {}, {}, 0, 0, AfterLoginIntent::unset()},
    {"item awaiting approval: no registration", [](ScriptedWorld& w) { w.item = Status::requiresApproval; },
     WorkerControlError::approvalRequired, {}, {}, 0, 0, AfterLoginIntent::unset()},
    {"networking not qualified", [](ScriptedWorld&) {}, WorkerControlError::unavailable, {}, {}, 0, 0,
     AfterLoginIntent::unset(), false},
    {"unreadable intent", [](ScriptedWorld& w) { w.loadFails = true; }, WorkerControlError::storageFailure, {}, {},
     0, 0, AfterLoginIntent::unset()},
    {"unwritable intent", [](ScriptedWorld& w) { w.writeFails = true; }, WorkerControlError::storageFailure, {}, {},
     0, 0, AfterLoginIntent::unset()},
    {"worker never reachable: two repair rounds of four polls", [](ScriptedWorld& w) {
         // Eleven commands: the first reconcile fails, then each of two rounds unregisters,
         // registers, reconciles once and polls the status four times, so 1 + 5 + 5.
         withAnswers(w, {testing::unreachable()});
     },
     WorkerControlError::unavailable, {"reconcile", "reconcile", "status", "status", "status", "status", "reconcile", "status", "status", "status",
      "status"}, twoPollRounds, 2, 2, AfterLoginIntent::at(1, true)},
    {"outdated worker is repaired", [](ScriptedWorld& w) {
         // One build below the installed one is enough to count as outdated. The first reply
         // triggers the repair and the second is already current, so there is no wait.
         withAnswers(w, {testing::reflecting(testing::scriptedInstalledBuild - 1), testing::reflecting()});
     },
     std::nullopt, {"reconcile", "reconcile"}, {}, 1, 1, AfterLoginIntent::at(1, true)},
    {"outdated worker comes up current after polls", [](ScriptedWorld& w) {
         // The old answers go to the first reconcile, the reconcile after the repair and the poll
         // after 1 second. The poll after 2 more seconds finds the current build and ends the
         // round early.
         auto old = testing::reflecting(testing::scriptedInstalledBuild - 1);
         withAnswers(w, {old, old, old, testing::reflecting()});
     },
     std::nullopt, {"reconcile", "reconcile", "status", "status"}, {1s, 2s}, 1, 1, AfterLoginIntent::at(1, true)},
    {"outdated worker failing its storage during the repair", [](ScriptedWorld& w) {
         // A storage failure ends the repair at once, although the build is still outdated: there
         // are no polls and no second round.
         auto old = testing::reflecting(testing::scriptedInstalledBuild - 1);
         // Answers with the revision found when the command arrives, because enable() writes the
         // intent only after this list is built.
         withAnswers(w, {old, [](const ScriptedWorld& world) {
                             return testing::statusReply(testing::workerSnapshot(
                                 testing::Phase::storageFailure, true, world.intent.revision,
                                 testing::scriptedInstalledBuild - 1));
                         }});
     },
     WorkerControlError::storageFailure, {"reconcile", "reconcile"}, {}, 1, 1, AfterLoginIntent::at(1, true)},
    {"worker failure passes unchanged", [](ScriptedWorld& w) {
         // Only an unreachable or outdated worker is repaired. An error the worker itself returns
         // is handed on with no poll and no new registration.
         withAnswers(w, {testing::failing(WorkerControlError::invalidRequest)});
     },
     WorkerControlError::invalidRequest, {"reconcile"}, {}, 0, 0, AfterLoginIntent::at(1, true)},
    {"lagging worker is polled until it applies the intent", [](ScriptedWorld& w) {
         // The first answer goes to the reconcile and the other three to polls, so success comes
         // after 1 + 2 + 4 = 7 seconds.
         withAnswers(w, {testing::lagging(), testing::lagging(), testing::lagging(), testing::reflecting()});
     },
     std::nullopt, {"reconcile", "status", "status", "status"}, {1s, 2s, 4s}, 0, 0, AfterLoginIntent::at(1, true)},
    {"worker lagging throughout is unavailable, never success", [](ScriptedWorld& w) {
         // A reachable, current worker that lags gets a single round of four polls, 11 seconds,
         // and no repair, since registering again is not the answer to a late intent.
         withAnswers(w, {testing::lagging()});
     },
     WorkerControlError::unavailable, {"reconcile", "status", "status", "status", "status"}, {1s, 2s, 4s, 4s}, 0, 0,
     AfterLoginIntent::at(1, true)},
    {"lagging worker in storage failure", [](ScriptedWorld& w) {
         // The storage failure outranks the lag, so the client does not wait for a revision that
         // this worker may be unable to store.
         withAnswers(w, {testing::lagging(testing::Phase::storageFailure)});
     },
     WorkerControlError::storageFailure, {"reconcile"}, {}, 0, 0, AfterLoginIntent::at(1, true)},
    {"repaired worker lagging is polled, then current", [](ScriptedWorld& w) {
         // The repair and the polling combine here: the unreachable worker is registered anew,
         // then its lagging reply costs one wait of 1 second.
         withAnswers(w, {testing::unreachable(), testing::lagging(), testing::reflecting()});
     },
     std::nullopt, {"reconcile", "reconcile", "status"}, {1s}, 1, 1, AfterLoginIntent::at(1, true)},
};

class AfterLoginWorkerEnable : public ::testing::TestWithParam<EnableCase> {};

TEST_P(AfterLoginWorkerEnable, FollowsTheLoginItemAndTheWorker) {
    const EnableCase& row = GetParam();
    SCOPED_TRACE(row.label);
    ScriptedWorld world;
    row.arrange(world);
    ClientLoop loop;
    AfterLoginWorkerClient client(loop.executor(), world.store(), row.qualified, world.options());

    std::optional<AfterLoginWorkerSnapshot> result;
    // The result leaves through a captured reference because failureOf returns only the error. The
    // closure is a temporary that lives until the end of this statement, so the coroutine has to
    // finish within the failureOf call.
    std::optional<WorkerControlError> failure = loop.failureOf([&]() -> runtime::asio::awaitable<void> {
        auto enabling = client.enable();
        result = co_await std::move(enabling);
    }());

    EXPECT_EQ(failure, row.failure);
    EXPECT_EQ(world.commands, row.commands);
    EXPECT_EQ(world.waits, row.waits);
    EXPECT_EQ(world.registrations, row.registrations);
    EXPECT_EQ(world.unregistrations, row.unregistrations);
    EXPECT_EQ(world.intent, row.intent);
    if (!failure) {
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->desiredEnabled);
        // A later revision is accepted too, as a worker may have seen a newer intent than the one
        // this call wrote; an earlier one would mean it still lags.
        EXPECT_GE(result->intentRevision, world.intent.revision);
        EXPECT_FALSE(needsRegistrationRepair(*result, testing::scriptedInstalledBuild));
    }
}

// Rows are named by index because their labels hold spaces and punctuation, which GoogleTest does
// not allow in test names.
INSTANTIATE_TEST_SUITE_P(Rows, AfterLoginWorkerEnable, ::testing::ValuesIn(enableCases),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

struct RepairCase {
    const char* label;
    std::optional<std::uint64_t> policyRevision;
    std::optional<std::uint64_t> workerBuild;
    std::optional<std::uint64_t> installedBuild;
    bool needsRepair;
};

// A missing or zero revision calls for repair whatever the builds are, and revision 2 passes even
// with build 1 against 100. At revision 1 the builds decide: 99 against 100 needs repair, while
// 100 and 101 do not. A worker without a build counts as 0, so it fails against 100 but not
// against 0, and an application without a build asks for no repair.
const RepairCase repairCases[] = {
    {"no registration revision", std::nullopt, 100, 100, true},
    {"registration revision 0", 0, 100, 100, true},
    {"registration revision 2, older build", 2, 1, 100, false},
    {"revision 1, application without a build", 1, 1, std::nullopt, false},
    {"revision 1, worker without a build", 1, std::nullopt, 100, true},
    {"revision 1, worker without a build, application build 0", 1, std::nullopt, 0, false},
    {"revision 1, same build", 1, 100, 100, false},
    {"revision 1, newer build", 1, 101, 100, false},
    {"revision 1, one build lower", 1, 99, 100, true},
};

class NeedsRegistrationRepair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(NeedsRegistrationRepair, JudgesRevisionThenBuilds) {
    const RepairCase& row = GetParam();
    AfterLoginWorkerSnapshot snapshot = testing::workerSnapshot(testing::Phase::available, true, 1, row.workerBuild);
    // Set afterwards because the helper takes only the build, and a row must be able to leave the
    // revision out.
    snapshot.registrationPolicyRevision = row.policyRevision;
    EXPECT_EQ(needsRegistrationRepair(snapshot, row.installedBuild), row.needsRepair) << row.label;
}

INSTANTIATE_TEST_SUITE_P(Rows, NeedsRegistrationRepair, ::testing::ValuesIn(repairCases),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

}  // namespace
}  // namespace vantely
