/*
 * Checks what `inspect()` reports by scripting both sides of the client: a `ScriptedWorld`
 * supplies the intent, the item status and the worker's answers, and records the commands sent.
 * Table rows run one inspection each on a fresh client and compare those commands with the fields
 * of the returned state. The two later tests change the world between or during inspections,
 * because event recording depends on the previous outcome and the intent is read again after the
 * answer. Answers are taken by command position, so a script lists them in the order the client
 * asks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/VantelyLinkPlatform/Worker/WorkerClientTesting.hpp"

namespace vantely {
namespace {

using testing::ClientLoop;
using testing::Phase;
using testing::ScriptedWorld;
using Status = BackgroundItemStatus;
using Names = std::vector<std::string>;
using Event = AccessDiagnosticEvent;


// `problem` and `worker` vary independently: an outdated worker gives both a problem and a
// snapshot, while an item that is not enabled gives neither.
struct InspectCase {
    const char* label;
    std::function<void(ScriptedWorld&)> arrange;
    Names commands;
    std::optional<WorkerControlError> problem;
    bool worker;
    bool network;
    bool intent = true;
};

const InspectCase inspectCases[] = {
    {"report of version 1 with a valid network", [](ScriptedWorld& w) {
         w.answers = {testing::inspectionReport(1, testing::oneLocalConnection())};
     },
     {"inspection"}, std::nullopt, true, true},
    {"worker without inspections falls back to status", [](ScriptedWorld& w) {
         // `invalidRequest` is what opens the fallback: `status` follows and takes the second
         // answer. That answer carries no network, hence a worker without one and no problem.
         w.answers = {testing::failing(WorkerControlError::invalidRequest), testing::reflecting()};
     },
     {"inspection", "status"}, std::nullopt, true, false},
    {"report of version 2", [](ScriptedWorld& w) {
         // The snapshot inside the report matches the stored intent, yet an unaccepted version
         // drops it together with the network.
         w.answers = {testing::inspectionReport(2, testing::oneLocalConnection())};
     },
     {"inspection"}, WorkerControlError::unavailable, false, false},
    {"report with an inconsistent network", [](ScriptedWorld& w) {
         // `mappedListeners` one past its maximum discredits the whole report, so the worker
         // snapshot is lost as well.
         w.answers = {testing::inspectionReport(1, testing::inconsistentNetwork())};
     },
     {"inspection"}, WorkerControlError::unavailable, false, false},
    {"status answer to an inspection", [](ScriptedWorld& w) { w.answers = {testing::reflecting()}; },
     {"inspection"}, WorkerControlError::unavailable, false, false},
    {"another failure of the worker", [](ScriptedWorld& w) {
         // A failure other than `invalidRequest` brings no `status` command, and its code is not
         // passed on: `pausePending` comes back as `unavailable`.
         w.answers = {testing::failing(WorkerControlError::pausePending)};
     },
     {"inspection"}, WorkerControlError::unavailable, false, false},
    {"worker unreachable", [](ScriptedWorld& w) { w.answers = {testing::unreachable()}; }, {"inspection"},
     WorkerControlError::unavailable, false, false},
    {"outdated worker while enabled", [](ScriptedWorld& w) {
         // Build 99 against an installed 100: the fallback status is readable and its snapshot is
         // kept, but the worker still counts as unavailable.
         w.answers = {testing::failing(WorkerControlError::invalidRequest),
                      testing::reflecting(testing::scriptedInstalledBuild - 1)};
     },
     {"inspection", "status"}, WorkerControlError::unavailable, true, false},
    {"worker on another revision: no network", [](ScriptedWorld& w) {
         // The stored revision is 6 and the worker reports 5, so its network belongs to another
         // intent and is left out, while its snapshot stands.
         w.answers = {[](const ScriptedWorld& world) {
             return WorkerReply{WorkerReply::Inspection{WorkerNetworkReport(
                 testing::workerSnapshot(Phase::available, true, world.intent.revision - 1),
                 testing::oneLocalConnection())}};
         }};
     },
     {"inspection"}, std::nullopt, true, false},
    {"item not enabled: no contact", [](ScriptedWorld& w) { w.item = Status::notRegistered; }, {}, std::nullopt,
     false, false},
    {"unreadable intent", [](ScriptedWorld& w) { w.loadFails = true; }, {}, WorkerControlError::storageFailure, false,
     false, false},
};

class AfterLoginWorkerInspect : public ::testing::TestWithParam<InspectCase> {};

TEST_P(AfterLoginWorkerInspect, ReportsWhatItFound) {
    const InspectCase& row = GetParam();
    SCOPED_TRACE(row.label);
    ScriptedWorld world;
    // Set before `arrange` so that a row can change it. The revision has to be above zero because
    // a row subtracts one from it as an unsigned number.
    world.intent = AfterLoginIntent::at(6, true);
    row.arrange(world);
    ClientLoop loop;
    AfterLoginWorkerClient client(loop.executor(), world.store(), true, world.options());

    AfterLoginServiceState state = loop.drive(client.inspect());

    EXPECT_EQ(world.commands, row.commands);
    EXPECT_EQ(state.problem, row.problem);
    EXPECT_EQ(state.worker.has_value(), row.worker);
    EXPECT_EQ(state.network.has_value(), row.network);
    EXPECT_EQ(state.intent.has_value(), row.intent);
    // Holds in the failing rows too: an unreadable intent does not hide the item's status.
    EXPECT_EQ(state.backgroundItem, world.item);
    EXPECT_TRUE(state.networkingQualified);
}

// GoogleTest does not allow spaces in parameter names, so the index names the row and the label
// reaches the output through the trace.
INSTANTIATE_TEST_SUITE_P(Rows, AfterLoginWorkerInspect, ::testing::ValuesIn(inspectCases),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

// Five inspections leave two events. The second repeats `unavailable` and adds none; the third,
// with the item not enabled, has no problem, and neither have the last two, so the recovery is
// recorded once.
TEST(AfterLoginWorkerInspectEvents, RecordOnlyChangesOfTheProblem) {
    testing::RecordedEvents events;
    ScriptedWorld world;
    world.intent = AfterLoginIntent::at(2, true);
    ClientLoop loop;
    AfterLoginWorkerClient client(loop.executor(), world.store(), true, world.options());

    world.answers = {testing::unreachable()};
    loop.drive(client.inspect());
    loop.drive(client.inspect());
    world.item = Status::notRegistered;
    loop.drive(client.inspect());
    world.item = Status::enabled;
    world.commands.clear();
    world.answers = {testing::inspectionReport(1, testing::oneLocalConnection())};
    loop.drive(client.inspect());
    loop.drive(client.inspect());

    EXPECT_EQ(events.outcomes(Event::Stage::workerInspection),
              (std::vector<Event::Outcome>{Event::Outcome::failed, Event::Outcome::succeeded}));
    // Counts events of every stage, so an inspection may not record anything under another stage
    // either.
    EXPECT_EQ(events.all().size(), 2u);
}

TEST(AfterLoginWorkerInspectEvents, ALaterIntentFailureLosesTheWorker) {
    ScriptedWorld world;
    world.intent = AfterLoginIntent::at(2, true);
    ClientLoop loop;
    AfterLoginWorkerClient client(loop.executor(), world.store(), true, world.options());
    // The intent becomes unreadable while the worker answers.
    world.answers = {[&world](const ScriptedWorld&) {
        // The first load has succeeded by now, or no command would have been sent, so this fails
        // the load that follows the reply. The report itself is valid; it is discarded because no
        // intent is left to hold it against.
        world.loadFails = true;
        return testing::inspectionReport(1, testing::oneLocalConnection())(world);
    }};

    AfterLoginServiceState state = loop.drive(client.inspect());

    EXPECT_EQ(state.problem, WorkerControlError::storageFailure);
    EXPECT_FALSE(state.intent);
    EXPECT_FALSE(state.worker);
    EXPECT_FALSE(state.network);
}

}  // namespace
}  // namespace vantely
