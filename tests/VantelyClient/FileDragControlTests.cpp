/*
 * Drives a file drag control through its phases, from idle over preparing, waiting and dragging to
 * dropping, cancelling or finished. A bench owns the event loop and the control and runs a
 * scenario coroutine to its end, after which the test reads the control's snapshot, its
 * authorization and a log of the client actions. A table covers single steps taken after a given
 * setup. The tests for overlapping work hand the control actions that stop at a gate, so the
 * scenario can act while a move or drop is still running. The last tests read snapshot streams to
 * check what observers receive and what the control keeps alive.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyClient/RemoteFileDragControl.hpp"
#include "VantelyFiles/FileStorageError.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"
#include "tests/VantelyClient/MainLoopScenarios.hpp"

// The drag control on a main event loop the test runs itself. Each scenario
// runs on the main executor; concurrent operations are tasks there, and an
// action that must still be running when something else happens waits at a
// gate the scenario opens, so every assertion waits for exactly what it
// checks.

namespace vantely {
namespace {

namespace asio = runtime::asio;
using DragPhase = RemoteFileDragSnapshot::Phase;
using DragError = RemoteFileTransferError;
using DragFailure = RemoteFileTransferFailure;

const std::vector<std::string> fileDragNames = {"report.pdf", "photos"};
constexpr RemotePointerPosition fileDragPoint{640, 400};

/// A main event loop run by the test, and a control bound to it.
class FileDragBench {
public:
    // Members are built in declaration order: the control first, then the context, then the
    // installation that needs the context's executor. They are destroyed in reverse, so the
    // installation goes before its context, and handlers still queued in the context are destroyed
    // before the bench gives up its reference to the control.
    FileDragBench() : installation_(runtime::MainActor::install(context_.get_executor())) {}

    /// Runs `scenario` on the main executor until it ends; a scenario that
    /// stops with nothing left to run fails the test and is cancelled.
    void play(testing::MainLoopScenario scenario) {
        auto task = runtime::spawn(runtime::MainActor::executor(), testing::reportedScenario(std::move(scenario)));
        // The test thread itself runs the loop, so nothing in a scenario proceeds outside this
        // call. Scenarios capture the test's locals by reference and therefore have to end before
        // `play` returns.
        if (testing::pollUntilFinished(task, {&context_})) return;
        task.cancel();
        // `poll_one` returns 0 when no handler is ready, so the loop ends even if the cancelled
        // scenario never finishes.
        while (!task.isFinished() && context_.poll_one() > 0) {
        }
    }

    std::shared_ptr<RemoteFileDragControl> control = RemoteFileDragControl::create();

private:
    asio::io_context context_;
    runtime::MainActor::Installation installation_;
};

/// The transfer failure `operation` ends with; nothing when it succeeds.
asio::awaitable<std::optional<DragFailure>> fileDragFailureOf(asio::awaitable<void> operation) {
    std::optional<DragFailure> failure;
    // Catches transfer failures and nothing else. Any other exception passes to the awaiting
    // scenario, so an error the control failed to translate is not taken for an expected outcome.
    try {
        co_await std::move(operation);
    } catch (const DragFailure& caught) {
        failure = caught;
    }
    co_return failure;
}

// Tests pass the same stream again to read the following snapshot, so they rely on copies of a
// stream sharing one reading position. An ended stream raises an error here, which keeps a
// scenario from comparing a snapshot that does not exist.
asio::awaitable<RemoteFileDragSnapshot> nextFileDragSnapshot(runtime::SubscriberStream<RemoteFileDragSnapshot> stream) {
    auto reading = stream.next();
    auto next = co_await std::move(reading);
    if (!next) throw std::logic_error("the snapshot stream ended");
    co_return *next;
}

// Waits for the next element, so an unread snapshot would be consumed and give false. Read the
// last snapshot before calling this.
asio::awaitable<bool> fileDragStreamEnded(runtime::SubscriberStream<RemoteFileDragSnapshot> stream) {
    auto reading = stream.next();
    auto next = co_await std::move(reading);
    co_return !next.has_value();
}

/// What the client's actions were asked to do.
struct FileDragClientLog {
    std::vector<RemotePointerPosition> moves;
    int drops = 0;
    int cancels = 0;

    friend bool operator==(const FileDragClientLog&, const FileDragClientLog&) = default;
};

// The operations a table row can name. `prepareWithoutMove` passes a null move action, and
// `withdraw` acts on the control's authorization instead of the control, leaving the phase as it
// was.
enum class FileDragStep {
    prepare,
    prepareWithoutMove,
    waitForDrag,
    beginDragging,
    move,
    drop,
    cancel,
    finish,
    withdraw,
};

/// Performs one operation, with actions that only log, and returns its failure.
asio::awaitable<std::optional<DragFailure>> performFileDragStep(RemoteFileDragControl& control, FileDragStep step,
                                                                FileDragClientLog& log) {
    // The actions refer to `log`, and the control keeps them after this step returns: a later
    // `drop` step runs the action handed over by an earlier `prepare`. The log must therefore
    // outlive the steps that follow, and one log serves a whole row.
    auto move = [&log](RemotePointerPosition position) -> asio::awaitable<void> {
        log.moves.push_back(position);
        co_return;
    };
    auto drop = [&log]() -> asio::awaitable<void> {
        ++log.drops;
        co_return;
    };
    auto cancel = [&log] { ++log.cancels; };
    // Filled for `move` and `drop`, which return work to await. The other steps are complete once
    // the call returns and leave it empty.
    std::optional<asio::awaitable<void>> operation;
    // Covers failures thrown by the call itself, such as a second `prepare`. Failures that surface
    // while a move or drop is awaited are caught by `fileDragFailureOf` below, so both kinds reach
    // the caller as a value.
    try {
        switch (step) {
        case FileDragStep::prepare: control.prepare(move, drop, cancel); break;
        case FileDragStep::prepareWithoutMove: control.prepare(nullptr, drop, cancel); break;
        case FileDragStep::waitForDrag: control.waitForDrag(); break;
        case FileDragStep::beginDragging: control.beginDragging(fileDragNames); break;
        case FileDragStep::move: operation = control.move(fileDragPoint); break;
        case FileDragStep::drop: operation = control.drop(); break;
        case FileDragStep::cancel: control.cancel(); break;
        case FileDragStep::finish: control.finish(); break;
        case FileDragStep::withdraw: control.authorization()->setActive(false); break;
        }
    } catch (const DragFailure& failure) {
        co_return failure;
    }
    if (!operation) co_return std::nullopt;
    auto awaiting = fileDragFailureOf(std::move(*operation));
    co_return co_await std::move(awaiting);
}

// One step to judge after the `setup` steps, which must all succeed. `log` counts the actions of
// setup and step together: cancelling after a drop expects one drop and one cancel, although the
// step itself is just the cancel.
struct FileDragStepRow {
    const char* label;
    std::vector<FileDragStep> setup;
    FileDragStep step;
    std::optional<DragError> error;
    RemoteFileDragSnapshot after;
    bool authorized;
    FileDragClientLog log;
};

using enum FileDragStep;
const std::vector<FileDragStep> fileDragDragging = {prepare, waitForDrag, beginDragging};

// Appends to a copy and leaves the shared prefix alone: `{drop}` gives prepare, waitForDrag,
// beginDragging, drop.
std::vector<FileDragStep> fileDragDraggingThen(std::vector<FileDragStep> more) {
    auto steps = fileDragDragging;
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// Names are present while dragging and dropping and empty in the other phases, so leaving a drag
// must also clear them. These objects are initialized in the order they are defined, and the table
// below copies them, so they must stay above it.
const RemoteFileDragSnapshot fileDragIdle{DragPhase::idle, {}};
const RemoteFileDragSnapshot fileDragDraggingNames{DragPhase::dragging, fileDragNames};
const RemoteFileDragSnapshot fileDragDroppingNames{DragPhase::dropping, fileDragNames};
const RemoteFileDragSnapshot fileDragCancelling{DragPhase::cancelling, {}};
const RemoteFileDragSnapshot fileDragFinished{DragPhase::finished, {}};

// Some rules show only when rows are compared. A missing move action is reported as `unsupported`
// whatever the phase, so a move on an idle or finished control differs from a drop there, which is
// `notReady`. Cancelling an idle control goes straight to finished without the cancel action, and
// a second cancel does not run that action again. `beginDragging` and `waitForDrag` are ignored
// without an error before `prepare`. Withdrawing the authorization refuses a drop but leaves the
// phase at dragging.
const std::vector<FileDragStepRow> fileDragStepRows = {
    {"prepare", {}, prepare, std::nullopt, {DragPhase::preparing, {}}, true, {}},
    {"prepare twice", {prepare}, prepare, DragError::notReady, {DragPhase::preparing, {}}, true, {}},
    {"prepare after finish", {finish}, prepare, DragError::notReady, fileDragFinished, false, {}},
    {"beginDragging before prepare", {}, beginDragging, std::nullopt, fileDragIdle, false, {}},
    {"waitForDrag before prepare", {}, waitForDrag, std::nullopt, fileDragIdle, false, {}},
    {"waitForDrag", {prepare}, waitForDrag, std::nullopt, {DragPhase::waitingForDrag, {}}, true, {}},
    {"beginDragging straight from preparing", {prepare}, beginDragging, std::nullopt, fileDragDraggingNames, true, {}},
    {"waitForDrag while dragging", fileDragDragging, waitForDrag, std::nullopt, {DragPhase::waitingForDrag, {}}, true,
     {}},
    {"drop while waiting for the drag", {prepare, waitForDrag}, drop, DragError::notReady,
     {DragPhase::waitingForDrag, {}}, true, {}},
    {"move while preparing", {prepare}, move, DragError::notReady, {DragPhase::preparing, {}}, true, {}},
    {"move on an idle control", {}, move, DragError::unsupported, fileDragIdle, false, {}},
    {"move without a move action", {prepareWithoutMove, waitForDrag, beginDragging}, move, DragError::unsupported,
     fileDragDraggingNames, true, {}},
    {"drop on an idle control", {}, drop, DragError::notReady, fileDragIdle, false, {}},
    {"move while dragging", fileDragDragging, move, std::nullopt, fileDragDraggingNames, true, {{fileDragPoint}, 0, 0}},
    {"drop while dragging", fileDragDragging, drop, std::nullopt, fileDragDroppingNames, true, {{}, 1, 0}},
    {"drop after the authorization was withdrawn", fileDragDraggingThen({withdraw}), drop, DragError::notReady,
     fileDragDraggingNames, false, {}},
    {"move after a drop", fileDragDraggingThen({drop}), move, DragError::notReady, fileDragDroppingNames, true,
     {{}, 1, 0}},
    {"cancel while dragging", fileDragDragging, cancel, std::nullopt, fileDragCancelling, false, {{}, 0, 1}},
    {"cancel while dropped", fileDragDraggingThen({drop}), cancel, std::nullopt, fileDragCancelling, false,
     {{}, 1, 1}},
    {"cancel twice", fileDragDraggingThen({cancel}), cancel, std::nullopt, fileDragCancelling, false, {{}, 0, 1}},
    {"cancel on an idle control", {}, cancel, std::nullopt, fileDragFinished, false, {}},
    {"drop after cancel", fileDragDraggingThen({cancel}), drop, DragError::notReady, fileDragCancelling, false,
     {{}, 0, 1}},
    {"beginDragging after cancel", {prepare, cancel}, beginDragging, std::nullopt, fileDragCancelling, false,
     {{}, 0, 1}},
    {"finish while dragging", fileDragDragging, finish, std::nullopt, fileDragFinished, false, {}},
    {"cancel after finish", {prepare, finish}, cancel, std::nullopt, fileDragFinished, false, {}},
    {"drop after finish", fileDragDraggingThen({finish}), drop, DragError::notReady, fileDragFinished, false, {}},
    {"move after finish", fileDragDraggingThen({finish}), move, DragError::unsupported, fileDragFinished, false, {}},
};

TEST(FileDragControl, TakesOrRefusesEachOperationByPhase) {
    for (const auto& row : fileDragStepRows) {
        SCOPED_TRACE(row.label);
        // A new bench and log for each row, so no phase or count carries over from the row before.
        FileDragBench bench;
        FileDragClientLog log;
        bench.play([&]() -> asio::awaitable<void> {
            for (auto step : row.setup) {
                auto performing = performFileDragStep(*bench.control, step, log);
                auto failure = co_await std::move(performing);
                // This does not stop the scenario, so a broken setup step is reported and the
                // judged step still runs.
                EXPECT_EQ(failure, std::nullopt) << "a setup step failed";
            }
            auto performing = performFileDragStep(*bench.control, row.step, log);
            auto failure = co_await std::move(performing);
            EXPECT_EQ(failure, row.error ? std::optional(DragFailure(*row.error)) : std::nullopt);
        });
        EXPECT_EQ(bench.control->snapshot(), row.after);
        EXPECT_EQ(bench.control->snapshot().names, row.after.names);
        EXPECT_EQ(bench.control->authorization()->active(), row.authorized);
        EXPECT_EQ(log, row.log);
    }
}

TEST(FileDragControl, ANewControlsStreamStartsIdleAndStaysOpen) {
    FileDragBench bench;
    bench.play([&]() -> asio::awaitable<void> {
        auto stream = bench.control->snapshots();
        auto first = nextFileDragSnapshot(stream);
        EXPECT_EQ(co_await std::move(first), fileDragIdle);
        // All three actions may be null here, and the control still moves to preparing. The second
        // read would throw if the stream had ended after its first snapshot.
        bench.control->prepare(nullptr, nullptr, nullptr);
        auto second = nextFileDragSnapshot(stream);
        EXPECT_EQ(co_await std::move(second), (RemoteFileDragSnapshot{DragPhase::preparing, {}}));
    });
}

/// An action that signals when it runs and ends when the scenario opens it,
/// with the failure the scenario chose.
struct FileDragGate {
    runtime::Completion<void> entered;
    runtime::Completion<void> opened;
    std::exception_ptr failure;
    bool ranOnMainActor = false;
    std::optional<runtime::CancellationToken> token;
    bool passed = false;
};

// Takes the pointer by value, so the coroutine keeps the gate alive even after the control has
// released its actions.
asio::awaitable<void> passFileDragGate(std::shared_ptr<FileDragGate> gate) {
    gate->ranOnMainActor = runtime::MainActor::isIsolated();
    gate->token = co_await runtime::currentCancellation();
    // Signalled after the executor check and the token are recorded, so whoever waits for
    // `entered` can rely on both.
    gate->entered.resume();
    auto waiting = gate->opened.wait();
    co_await std::move(waiting);
    // Set before the rethrow, so it tells that the wait ended normally, even for an action that
    // goes on to fail. A wait ended by an exception would leave it false.
    gate->passed = true;
    if (gate->failure) std::rethrow_exception(gate->failure);
}

/// Prepares the control with gated actions and starts dragging.
void startGatedFileDrag(RemoteFileDragControl& control, const std::shared_ptr<FileDragGate>& gate,
                        FileDragClientLog& log) {
    // Move and drop share one gate. These lambdas are not coroutines themselves: each returns a
    // coroutine holding its own copy of the gate, so the running action does not depend on the
    // lambda still existing.
    control.prepare([gate](RemotePointerPosition) { return passFileDragGate(gate); },
                    [gate] { return passFileDragGate(gate); }, [&log] { ++log.cancels; });
    control.waitForDrag();
    control.beginDragging(fileDragNames);
}

// Returns the control's own awaitable, and takes any step other than `move` as a drop.
asio::awaitable<void> gatedFileDragOperation(RemoteFileDragControl& control, FileDragStep step) {
    return step == move ? control.move(fileDragPoint) : control.drop();
}

TEST(FileDragControl, ASecondChangeWhileOneRunsIsBusy) {
    struct Row {
        FileDragStep first;
        FileDragStep second;
    };
    for (const auto& row : std::vector<Row>{{drop, drop}, {drop, move}, {move, drop}, {move, move}}) {
        SCOPED_TRACE(::testing::Message() << (row.first == drop ? "drop" : "move") << " then "
                                        << (row.second == drop ? "drop" : "move"));
        FileDragBench bench;
        auto gate = std::make_shared<FileDragGate>();
        FileDragClientLog log;
        bench.play([&]() -> asio::awaitable<void> {
            startGatedFileDrag(*bench.control, gate, log);
            auto firstOperation = fileDragFailureOf(gatedFileDragOperation(*bench.control, row.first));
            // Spawned as a task of its own, because awaiting it here would block the scenario at a
            // gate that nobody else opens.
            auto first = runtime::spawn(runtime::MainActor::executor(), std::move(firstOperation));
            auto entering = gate->entered.wait();
            // Without this wait the second operation could start before the first one's action
            // runs, and the result would depend on scheduling.
            co_await std::move(entering);
            auto secondOutcome = fileDragFailureOf(gatedFileDragOperation(*bench.control, row.second));
            EXPECT_EQ(co_await std::move(secondOutcome), DragFailure(DragError::busy));
            // Opened after the second operation was refused, so the first was certain to be
            // running at that moment. It must then succeed, which shows that the refusal did not
            // disturb it.
            gate->opened.resume();
            auto firstOutcome = first.value();
            EXPECT_EQ(co_await std::move(firstOutcome), std::nullopt);
        });
        EXPECT_TRUE(gate->ranOnMainActor);
        // A successful drop stays in dropping until something finishes or cancels it, while a
        // successful move leaves the drag as it was.
        EXPECT_EQ(bench.control->snapshot(), row.first == drop ? fileDragDroppingNames : fileDragDraggingNames);
    }
}

TEST(FileDragControl, AFailedActionRestoresTheDragAndThrowsATransferFailure) {
    struct Row {
        const char* label;
        FileDragStep step;
        std::exception_ptr thrown;
        DragFailure expected;
        /// What an observer reads while the action runs, then after it failed.
        std::vector<RemoteFileDragSnapshot> observed;
    };
    // A transfer failure reaches the caller unchanged, including its number 17. Task cancellation
    // and the two storage errors map to their transfer counterparts, and the foreign errors become
    // `connectionFailed`. A move does not leave dragging, so its row expects a single snapshot,
    // read after the failure.
    const std::vector<Row> rows = {
        {"drop, a foreign error", drop, std::make_exception_ptr(std::runtime_error("socket closed")),
         DragFailure(DragError::connectionFailed), {fileDragDroppingNames, fileDragDraggingNames}},
        {"drop, a transfer failure", drop, std::make_exception_ptr(DragFailure::remoteFailure(17)),
         DragFailure::remoteFailure(17), {fileDragDroppingNames, fileDragDraggingNames}},
        {"drop, the task's cancellation", drop, std::make_exception_ptr(runtime::TaskCancelled()),
         DragFailure(DragError::cancelled), {fileDragDroppingNames, fileDragDraggingNames}},
        {"drop, the store too large", drop, std::make_exception_ptr(Failure(FileStorageError::tooLarge)),
         DragFailure(DragError::tooLarge), {fileDragDroppingNames, fileDragDraggingNames}},
        {"drop, the store failing", drop, std::make_exception_ptr(Failure(FileStorageError::storageFailure)),
         DragFailure(DragError::storageFailure), {fileDragDroppingNames, fileDragDraggingNames}},
        {"move, a foreign error", move, std::make_exception_ptr(std::logic_error("lost")),
         DragFailure(DragError::connectionFailed), {fileDragDraggingNames}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        FileDragBench bench;
        auto gate = std::make_shared<FileDragGate>();
        gate->failure = row.thrown;
        FileDragClientLog log;
        std::vector<RemoteFileDragSnapshot> observed;
        bench.play([&]() -> asio::awaitable<void> {
            startGatedFileDrag(*bench.control, gate, log);
            auto stream = bench.control->snapshots();
            auto current = nextFileDragSnapshot(stream);
            // Takes the current snapshot off the stream first, so the reads that follow return
            // what the operation publishes.
            EXPECT_EQ(co_await std::move(current), fileDragDraggingNames);
            auto failing = fileDragFailureOf(gatedFileDragOperation(*bench.control, row.step));
            auto operation = runtime::spawn(runtime::MainActor::executor(), std::move(failing));
            auto entering = gate->entered.wait();
            co_await std::move(entering);
            // The dropping snapshot has to be read while the gate is closed. A stream keeps just
            // the newest unread snapshot, so the restored dragging one would replace it. A move
            // has no such intermediate phase to read.
            if (row.step == drop) {
                auto whileRunning = nextFileDragSnapshot(stream);
                observed.push_back(co_await std::move(whileRunning));
            }
            gate->opened.resume();
            auto outcome = operation.value();
            EXPECT_EQ(co_await std::move(outcome), row.expected);
            auto afterwards = nextFileDragSnapshot(stream);
            observed.push_back(co_await std::move(afterwards));
        });
        EXPECT_EQ(observed, row.observed);
        // The phase and the authorization are both back to what a drag needs, so the client may
        // try again.
        EXPECT_EQ(bench.control->snapshot(), fileDragDraggingNames);
        EXPECT_TRUE(bench.control->authorization()->active());
    }
}

TEST(FileDragControl, AFailureAfterCancelOrFinishRestoresNothing) {
    struct Row {
        FileDragStep meanwhile;
        RemoteFileDragSnapshot after;
        int cancels;
    };
    // The failure arrives after the phase has already moved on, so restoring dragging would bring
    // back a drag that was cancelled or finished. The cancel action runs once for cancel and not
    // at all for finish.
    for (const auto& row : std::vector<Row>{{cancel, fileDragCancelling, 1}, {finish, fileDragFinished, 0}}) {
        SCOPED_TRACE(row.meanwhile == cancel ? "cancel" : "finish");
        FileDragBench bench;
        auto gate = std::make_shared<FileDragGate>();
        gate->failure = std::make_exception_ptr(std::runtime_error("host gone"));
        FileDragClientLog log;
        bench.play([&]() -> asio::awaitable<void> {
            startGatedFileDrag(*bench.control, gate, log);
            auto dropping = runtime::spawn(runtime::MainActor::executor(), fileDragFailureOf(bench.control->drop()));
            auto entering = gate->entered.wait();
            co_await std::move(entering);
            if (row.meanwhile == cancel)
                bench.control->cancel();
            else
                bench.control->finish();
            gate->opened.resume();
            auto outcome = dropping.value();
            // The caller still learns of the failure, even though the control's phase no longer
            // changes because of it.
            EXPECT_EQ(co_await std::move(outcome), DragFailure(DragError::connectionFailed));
        });
        EXPECT_EQ(bench.control->snapshot(), row.after);
        EXPECT_EQ(log.cancels, row.cancels);
        EXPECT_FALSE(bench.control->authorization()->active());
    }
}

TEST(FileDragControl, CancellingTheCallerLeavesTheDropRunning) {
    FileDragBench bench;
    auto gate = std::make_shared<FileDragGate>();
    FileDragClientLog log;
    bench.play([&]() -> asio::awaitable<void> {
        startGatedFileDrag(*bench.control, gate, log);
        auto dropping = runtime::spawn(runtime::MainActor::executor(), bench.control->drop());
        auto entering = gate->entered.wait();
        co_await std::move(entering);
        // Cancels the task that awaits the drop. The action is still held at the gate, so the
        // `busy` answer below shows that the control goes on counting it as running.
        dropping.cancel();
        // The drop still runs, whatever reached its caller.
        auto again = fileDragFailureOf(bench.control->drop());
        EXPECT_EQ(co_await std::move(again), DragFailure(DragError::busy));
        gate->opened.resume();
        // Waits for the task to end without judging its result, since the test makes no claim
        // about what a cancelled caller receives.
        auto joining = dropping.join();
        co_await std::move(joining);
        // Ended, so the next change is judged by the phase, not refused as busy.
        auto afterwards = fileDragFailureOf(bench.control->drop());
        EXPECT_EQ(co_await std::move(afterwards), DragFailure(DragError::notReady));
    });
    ASSERT_TRUE(gate->token);
    // The token was taken inside the action, so it shows that the caller's cancellation was not
    // passed on. `passed` then confirms that the action ran on beyond the gate.
    EXPECT_FALSE(gate->token->isCancelled());
    EXPECT_TRUE(gate->passed);
    EXPECT_EQ(bench.control->snapshot(), fileDragDroppingNames);
}

TEST(FileDragControl, FinishEndsEveryStreamAndReleasesTheActions) {
    FileDragBench bench;
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watched = captured;
    const auto authorization = bench.control->authorization();
    bench.play([&]() -> asio::awaitable<void> {
        auto stream = bench.control->snapshots();
        bench.control->prepare([captured](RemotePointerPosition) -> asio::awaitable<void> { co_return; },
                               [captured]() -> asio::awaitable<void> { co_return; }, [captured] {});
        // Gives up the test's own reference, leaving the copies inside the three actions. From
        // here `watched` expires exactly when the control has released all of them.
        captured.reset();
        bench.control->waitForDrag();
        bench.control->beginDragging(fileDragNames);
        EXPECT_FALSE(watched.expired()) << "the control keeps its actions until finish";
        bench.control->finish();
        // Checked directly after the call with no wait between, so `finish` must release the
        // actions before it returns.
        EXPECT_TRUE(watched.expired());

        // The finished snapshot is still delivered after the stream was closed, and the end comes
        // on the read after it. The earlier phases went unread and were replaced.
        auto last = nextFileDragSnapshot(stream);
        EXPECT_EQ(co_await std::move(last), fileDragFinished);
        auto ended = fileDragStreamEnded(stream);
        EXPECT_TRUE(co_await std::move(ended));

        // A stream opened after `finish` behaves the same way: one finished snapshot, then the
        // end, so a late observer does not wait forever.
        auto late = bench.control->snapshots();
        auto only = nextFileDragSnapshot(late);
        EXPECT_EQ(co_await std::move(only), fileDragFinished);
        auto lateEnded = fileDragStreamEnded(late);
        EXPECT_TRUE(co_await std::move(lateEnded));
    });
    // The authorization stays the same object from creation past `finish`, so a holder that
    // fetched it early sees the later withdrawal.
    EXPECT_EQ(bench.control->authorization(), authorization);
}

TEST(FileDragControl, ASlowObserverSeesOnlyTheNewestSnapshot) {
    FileDragBench bench;
    FileDragClientLog log;
    bench.play([&]() -> asio::awaitable<void> {
        // Opened while idle and left unread through four changes. Five snapshots were offered in
        // all, one of them is read, and the other 5 - 1 = 4 count as skipped.
        auto slow = bench.control->snapshots();
        auto preparing = performFileDragStep(*bench.control, prepare, log);
        co_await std::move(preparing);
        bench.control->waitForDrag();
        bench.control->beginDragging(fileDragNames);
        bench.control->cancel();
        auto newest = nextFileDragSnapshot(slow);
        EXPECT_EQ(co_await std::move(newest), fileDragCancelling);
        EXPECT_EQ(slow.skippedCount(), 4u) << "idle, preparing, waitingForDrag and dragging were replaced unread";
        bench.control->finish();
        auto last = nextFileDragSnapshot(slow);
        EXPECT_EQ(co_await std::move(last), fileDragFinished);
    });
}

TEST(FileDragControl, AnObserverNeverKeepsTheControlAlive) {
    FileDragBench bench;
    std::weak_ptr<RemoteFileDragControl> watched = bench.control;
    bench.play([&]() -> asio::awaitable<void> {
        auto stream = bench.control->snapshots();
        // Drops the one strong reference the test holds. If the stream held another, `watched`
        // would not expire. The stream must still deliver the idle snapshot it had received, and
        // `bench.control` is null from here on.
        bench.control.reset();
        EXPECT_TRUE(watched.expired());
        auto first = nextFileDragSnapshot(stream);
        EXPECT_EQ(co_await std::move(first), fileDragIdle);
    });
}

}  // namespace
}  // namespace vantely
