/*
 * Drives a RemoteFileTransferControl through starting, pausing, resuming, attaching transports and
 * finishing, and checks what callers, the transport, waiters and status readers each observe. A
 * rig owns the event loop, the control and two scripts that stand in for the transport and the
 * resume gate. A script can hold one call, which freezes a transition halfway so that a test can
 * look at the state, add a waiter or finish the control before answering. Outcomes are compared as
 * text, and most cases come from tables. Readers and waiters run as tasks on the rig's loop while
 * the test thread polls them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyFiles/RemoteFileTransferControl.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"
#include "VantelyFiles/RemoteFileTransferStatus.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using Status = RemoteFileTransferStatus;
using TransferFailure = RemoteFileTransferFailure;
using TransferError = RemoteFileTransferError;
using StatusList = std::vector<Status>;
using CallList = std::vector<std::string>;

/// How an operation ended, as a test compares it: "ok", a transfer
/// failure's text ("notReady", "remoteFailure(7)"), "TaskCancelled" or
/// "other".
std::string transferControlOutcomeOf(const std::exception_ptr& error) {
    if (!error) return "ok";
    try {
        // An exception_ptr can't be inspected directly, so it is thrown again and sorted by the
        // handlers below.
        std::rethrow_exception(error);
    } catch (const TransferFailure& failure) {
        return failure.what();
    } catch (const runtime::TaskCancelled&) {
        // No expectation in these tests asks for this text. A cancelled waiter and a cancelled
        // transport are both expected as the transfer failure "cancelled", so a raw TaskCancelled
        // that reaches a caller makes the comparison fail.
        return "TaskCancelled";
    } catch (...) {
        return "other";
    }
}

/// Stands in for a transport or a resume gate: records each call and ends
/// it successfully at once, or holds it until the test answers.
class TransferControlScript : public std::enable_shared_from_this<TransferControlScript> {
public:
    // Scripts have to be owned by a shared_ptr, because transport() and gate() call
    // shared_from_this(), which throws on an object without such an owner.
    static std::shared_ptr<TransferControlScript> make() { return std::make_shared<TransferControlScript>(); }

    /// Holds the next call until answerHeld().
    void holdNext() {
        std::lock_guard lock(mutex_);
        // Good for one call: call() clears the flag as it takes it, so the call after the held one
        // ends at once unless holdNext() is used again.
        holdingNext_ = true;
    }
    /// Ends the held call: successfully when `failure` is null.
    void answerHeld(std::exception_ptr failure = nullptr) {
        std::optional<runtime::Completion<void>> held;
        {
            std::lock_guard lock(mutex_);
            // Taken out under the lock but completed after it is released, so that code woken by
            // the answer can call into the script without meeting a locked mutex. The slot is
            // empty again afterwards, and a second answer without a new held call fails the
            // assertion below.
            held = std::exchange(held_, std::nullopt);
        }
        ASSERT_TRUE(held.has_value()) << "no call is held";
        if (failure)
            held->fail(std::move(failure));
        else
            held->resume();
    }
    bool isHolding() const {
        std::lock_guard lock(mutex_);
        return held_.has_value();
    }
    /// Each call so far: "paused@1" for (true, 1), "running@0" for
    /// (false, 0), "gate" for a gate's call.
    CallList calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // The action captures a shared pointer, so the script lives at least as long as the control,
    // or anything else, keeps a copy of the action. This is what lets a test pass the transport of
    // a temporary script.
    RemoteFileTransferControl::TransportAction transport() {
        return [script = shared_from_this()](bool paused, std::uint64_t revision) {
            return script->call((paused ? "paused@" : "running@") + std::to_string(revision));
        };
    }
    RemoteFileTransferControl::ResumeGate gate() {
        return [script = shared_from_this()] { return script->call("gate"); };
    }

private:
    // The record is taken by value because the coroutine may be suspended long after the caller's
    // string is gone. It is written down before any waiting, so calls() already shows a call that
    // is still held.
    asio::awaitable<void> call(std::string record) {
        std::optional<runtime::Completion<void>> held;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(record));
            // One copy of the completion stays in held_ for answerHeld() and another is kept in
            // this coroutine to wait on. The wait comes after this scope, since suspending with
            // the mutex locked would block isHolding() and answerHeld() on the test thread.
            if (std::exchange(holdingNext_, false)) held = held_.emplace();
        }
        if (!held) co_return;
        auto waiting = held->wait();
        co_await std::move(waiting);
    }

    mutable std::mutex mutex_;
    bool holdingNext_ = false;
    std::optional<runtime::Completion<void>> held_;
    CallList calls_;
};

// Reads until the stream ends and then returns a copy of what was seen. The list and its mutex are
// shared with follow(), which looks at the list from the test thread while this coroutine is still
// running.
asio::awaitable<StatusList> collectTransferStatuses(RemoteFileTransferControl::StatusStream stream,
                                                    std::shared_ptr<std::mutex> mutex,
                                                    std::shared_ptr<StatusList> seen) {
    while (true) {
        auto reading = stream.next();
        std::optional<Status> status = co_await std::move(reading);
        if (!status) break;
        // Locked after the read has completed and released at the end of each round, so the mutex
        // isn't held while the coroutine is suspended.
        std::lock_guard lock(*mutex);
        seen->push_back(*status);
    }
    std::lock_guard lock(*mutex);
    co_return *seen;
}

/// A control on an event loop of one thread, with a transport and a gate
/// the test scripts.
class TransferControlRig {
public:
    template <class T>
    T await(asio::awaitable<T> work) {
        return testing::awaitOn(thread_.executor(), std::move(work));
    }
    template <class T>
    runtime::Task<T> spawn(asio::awaitable<T> work) {
        return runtime::spawn(thread_.executor(), std::move(work));
    }
    /// How the operation ends.
    std::string outcome(asio::awaitable<void> operation) { return outcomeOf(spawn(std::move(operation))); }
    // Takes a task that is already running, so a test can start an operation, change something
    // meanwhile and ask for the ending later. The task's exception comes out of await() and is
    // turned into text here.
    std::string outcomeOf(const runtime::Task<void>& task) {
        try {
            await(task.value());
        } catch (...) {
            return transferControlOutcomeOf(std::current_exception());
        }
        return "ok";
    }

    Status status() { return await(control->status()); }
    RemoteFileTransferControl::StatusStream statusUpdates() {
        // Through an optional: the loop's future needs a value it can make empty.
        auto subscribing = [](std::shared_ptr<RemoteFileTransferControl> control)
            -> asio::awaitable<std::optional<RemoteFileTransferControl::StatusStream>> {
            // The control reaches this coroutine as a parameter, which is copied into the
            // coroutine's frame and so outlives the suspension. A capture would live in the lambda
            // object instead.
            auto stream = control->statusUpdates();
            co_return co_await std::move(stream);
        };
        // The optional is filled on the one path that returns, and a failed subscription throws
        // out of await(), so there is a value to take.
        return *await(subscribing(control));
    }
    // A fatal assertion in a helper leaves the helper and not the test that called it. The failure
    // is recorded, but the test's next lines still run.
    void start() { ASSERT_EQ(outcome(control->start(gateScript->gate())), "ok"); }
    // Uses the same id and the same script each time. A test can therefore detach by transportID
    // and attach again, and calls() keeps one history across both attachments.
    void attach() { ASSERT_EQ(outcome(control->attachTransport(transportID, transportScript->transport())), "ok"); }
    void finish(TransferFailure failure) { await(control->finish(std::move(failure))); }

    /// A task suspended in waitUntilRunning(), once `waiting` callers are.
    runtime::Task<void> suspendWaiter(std::size_t waiting) {
        auto waiter = spawn(control->waitUntilRunning());
        // Spawning doesn't show that the task has reached its wait, so the control's own count is
        // polled. Without this a later resume or finish could run first, and the test would no
        // longer cover a suspended waiter.
        EXPECT_TRUE(testing::eventually([&] { return await(control->waiterCount()) == waiting; }));
        EXPECT_FALSE(waiter.isFinished());
        return waiter;
    }

    /// Starts reading every status until the stream ends, and returns once
    /// the reader has taken the first one and waits for the next: on this
    /// loop of one thread it then sees each later status before the next is
    /// published.
    runtime::Task<StatusList> follow() {
        // Subscribed before the reader is spawned, so the first status read is the one current at
        // this point.
        auto stream = statusUpdates();
        auto mutex = std::make_shared<std::mutex>();
        auto seen = std::make_shared<StatusList>();
        auto reader = spawn(collectTransferStatuses(std::move(stream), mutex, seen));
        EXPECT_TRUE(testing::eventually([&] {
            std::lock_guard lock(*mutex);
            return !seen->empty();
        }));
        return reader;
    }

    const UUID transportID = UUID::random();
    const std::shared_ptr<TransferControlScript> transportScript = TransferControlScript::make();
    const std::shared_ptr<TransferControlScript> gateScript = TransferControlScript::make();

private:
    // Declared before `control` on purpose: members are initialised in order of declaration and
    // the control is made from this thread's executor. Destruction runs the other way, so the rig
    // gives up its control before the thread goes.
    testing::PeerThread thread_;

public:
    std::shared_ptr<RemoteFileTransferControl> control = RemoteFileTransferControl::make(thread_.executor());
};

TransferFailure transferFailure(TransferError error) { return TransferFailure(error); }

// --- What a state refuses -------------------------------------------------

enum class ControlSetup { fresh, running, withTransport, pauseInFlight, finished, finishedTwice, finishedUnstarted };
enum class ControlOperation { pause, resume, start, attach, waitUntilRunning };

// One operation tried in one prepared state. `outcome` is text as transferControlOutcomeOf() gives
// it, and `statusAfter` is read straight after the operation, before a held pause is answered.
struct ControlRefusalCase {
    const char* label;
    ControlSetup setup;
    ControlOperation operation;
    const char* outcome;
    Status statusAfter;

    friend void PrintTo(const ControlRefusalCase& row, std::ostream* out) { *out << row.label; }
};

// Brings a fresh rig into the state a row asks for, through the control's public operations alone.
// After pauseInFlight the transport script still holds a call, which the test has to answer.
void prepareControl(TransferControlRig& rig, ControlSetup setup) {
    switch (setup) {
    case ControlSetup::fresh: return;
    // Finishes a control that was not started, to show that it refuses a later start and still
    // hands its failure to waiters.
    case ControlSetup::finishedUnstarted: rig.finish(transferFailure(TransferError::timedOut)); return;
    case ControlSetup::running: rig.start(); return;
    case ControlSetup::withTransport:
        rig.start();
        rig.attach();
        return;
    case ControlSetup::pauseInFlight:
        rig.start();
        rig.attach();
        rig.transportScript->holdNext();
        // The returned task isn't kept, and the pause is expected to carry on without it: the test
        // answers the held call later and waits for the paused status.
        rig.spawn(rig.control->pause());
        // Returning earlier could let the tested operation run before the pause has reached the
        // transport, and then "busy" would not be certain.
        EXPECT_TRUE(testing::eventually([&] { return rig.transportScript->isHolding(); }));
        return;
    case ControlSetup::finished:
        rig.start();
        rig.finish(TransferFailure::remoteFailure(7));
        return;
    case ControlSetup::finishedTwice:
        rig.start();
        // The two failures differ so that a waiter's outcome tells which one was kept. The table
        // expects timedOut, the first.
        rig.finish(transferFailure(TransferError::timedOut));
        rig.finish(transferFailure(TransferError::staleConnection));
        return;
    }
}

// A plain function and not a coroutine: it hands back the control's own awaitable, which the rig
// then runs. The rig must outlive that awaitable.
asio::awaitable<void> controlOperation(TransferControlRig& rig, ControlOperation operation) {
    switch (operation) {
    case ControlOperation::pause: return rig.control->pause();
    case ControlOperation::resume: return rig.control->resume();
    case ControlOperation::start: return rig.control->start();
    // Attaches under a new id with a new script, so the "busy" of the second_transport row doesn't
    // depend on the id being repeated.
    case ControlOperation::attach: return rig.control->attachTransport(UUID::random(), TransferControlScript::make()->transport());
    case ControlOperation::waitUntilRunning: return rig.control->waitUntilRunning();
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    throw std::logic_error("unknown operation");
}

// Two refusals are told apart. "notReady" means the control is not started, already started or
// finished; "busy" means a transition is under way or a transport is already attached. Waiting
// follows its own rule: it is refused before the start, succeeds at once while running, and after
// a finish throws the failure the control was finished with, such as remoteFailure(7).
std::vector<ControlRefusalCase> controlRefusalCases() {
    using Setup = ControlSetup;
    using Operation = ControlOperation;
    return {
        {"new_control_pause", Setup::fresh, Operation::pause, "notReady", Status::idle},
        {"new_control_resume", Setup::fresh, Operation::resume, "notReady", Status::idle},
        {"new_control_wait", Setup::fresh, Operation::waitUntilRunning, "notReady", Status::idle},
        {"new_control_attach", Setup::fresh, Operation::attach, "notReady", Status::idle},
        {"second_start", Setup::running, Operation::start, "notReady", Status::running},
        {"wait_while_running", Setup::running, Operation::waitUntilRunning, "ok", Status::running},
        {"second_transport", Setup::withTransport, Operation::attach, "busy", Status::running},
        {"pause_during_a_pause", Setup::pauseInFlight, Operation::pause, "busy", Status::pausing},
        {"resume_during_a_pause", Setup::pauseInFlight, Operation::resume, "busy", Status::pausing},
        {"pause_after_finish", Setup::finished, Operation::pause, "notReady", Status::finished},
        {"resume_after_finish", Setup::finished, Operation::resume, "notReady", Status::finished},
        {"start_after_finish", Setup::finished, Operation::start, "notReady", Status::finished},
        {"attach_after_finish", Setup::finished, Operation::attach, "notReady", Status::finished},
        {"wait_after_finish", Setup::finished, Operation::waitUntilRunning, "remoteFailure(7)", Status::finished},
        {"wait_after_a_second_finish", Setup::finishedTwice, Operation::waitUntilRunning, "timedOut",
         Status::finished},
        {"start_after_finish_unstarted", Setup::finishedUnstarted, Operation::start, "notReady", Status::finished},
        {"wait_after_finish_unstarted", Setup::finishedUnstarted, Operation::waitUntilRunning, "timedOut",
         Status::finished},
    };
}

class TransferControlRefusals : public ::testing::TestWithParam<ControlRefusalCase> {};

TEST_P(TransferControlRefusals, LeaveTheStatusAlone) {
    const ControlRefusalCase& row = GetParam();
    TransferControlRig rig;
    prepareControl(rig, row.setup);
    EXPECT_EQ(rig.outcome(controlOperation(rig, row.operation)), row.outcome);
    EXPECT_EQ(rig.status(), row.statusAfter);
    // Lets the held pause complete. Reaching paused also shows that the refused operation did not
    // disturb the transition it ran into.
    if (row.setup == ControlSetup::pauseInFlight) {
        rig.transportScript->answerHeld();
        EXPECT_TRUE(testing::eventually([&] { return rig.status() == Status::paused; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TransferControlRefusals, ::testing::ValuesIn(controlRefusalCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// --- Transitions that succeed -------------------------------------------

enum class ControlStep { pause, resume, attach, detachOther, detachAttached };

// Steps that must each succeed, with both views of them: what the transport was told and what a
// status reader saw.
struct ControlSequenceCase {
    const char* label;
    std::vector<ControlStep> steps;
    /// What the scripted transport was told, in order.
    CallList transportCalls;
    /// What a reader following from after start() sees, up to the finish.
    StatusList statuses;

    friend void PrintTo(const ControlSequenceCase& row, std::ostream* out) { *out << row.label; }
};

// Revisions start at 0 and grow by one with each transition, whether or not a transport is
// attached. In the last row the transport hears running@0 and is detached, the pause takes
// revision 1 and the resumption revision 2 unheard, and attaching again reports running@2. A pause
// while paused, or a resume while running, succeeds but uses no revision and publishes no status.
std::vector<ControlSequenceCase> controlSequenceCases() {
    using Step = ControlStep;
    // Begins with running because the reader subscribes after start(), and ends with finished
    // because the test finishes the control once the steps are done.
    const StatusList roundTrip{Status::running, Status::pausing, Status::paused,
                               Status::resuming, Status::running, Status::finished};
    const StatusList pausedOnce{Status::running, Status::pausing, Status::paused, Status::finished};
    return {
        {"pause_and_resume_without_transport", {Step::pause, Step::resume, Step::attach}, {"running@2"}, roundTrip},
        {"transport_hears_each_transition",
         {Step::attach, Step::pause, Step::resume},
         {"running@0", "paused@1", "running@2"},
         roundTrip},
        {"second_pause_changes_nothing", {Step::attach, Step::pause, Step::pause}, {"running@0", "paused@1"}, pausedOnce},
        {"resume_while_running_changes_nothing",
         {Step::attach, Step::resume},
         {"running@0"},
         {Status::running, Status::finished}},
        {"transport_attached_while_paused", {Step::pause, Step::attach}, {"paused@1"}, pausedOnce},
        {"revisions_count_every_transition",
         {Step::pause, Step::resume, Step::pause, Step::attach},
         {"paused@3"},
         {Status::running, Status::pausing, Status::paused, Status::resuming, Status::running, Status::pausing,
          Status::paused, Status::finished}},
        {"detaching_another_id_keeps_the_transport",
         {Step::attach, Step::detachOther, Step::pause},
         {"running@0", "paused@1"},
         pausedOnce},
        {"detached_transport_hears_nothing",
         {Step::attach, Step::detachAttached, Step::pause, Step::resume, Step::attach},
         {"running@0", "running@2"},
         roundTrip},
    };
}

class TransferControlSequences : public ::testing::TestWithParam<ControlSequenceCase> {};

TEST_P(TransferControlSequences, TellTheTransportAndTheReaders) {
    const ControlSequenceCase& row = GetParam();
    TransferControlRig rig;
    rig.start();
    // Has to be following before the first step. An unread stream keeps just its newest status,
    // and the short-lived pausing and resuming would be lost.
    auto reader = rig.follow();
    for (const ControlStep step : row.steps) {
        switch (step) {
        case ControlStep::pause: EXPECT_EQ(rig.outcome(rig.control->pause()), "ok"); break;
        case ControlStep::resume: EXPECT_EQ(rig.outcome(rig.control->resume()), "ok"); break;
        case ControlStep::attach: rig.attach(); break;
        case ControlStep::detachOther: rig.await(rig.control->detachTransport(UUID::random())); break;
        case ControlStep::detachAttached: rig.await(rig.control->detachTransport(rig.transportID)); break;
        }
    }
    EXPECT_EQ(rig.transportScript->calls(), row.transportCalls);
    // No gate was asked to pass a pause; every resumption passed it first.
    const auto resumptions = std::count(row.statuses.begin(), row.statuses.end(), Status::resuming);
    EXPECT_EQ(rig.gateScript->calls().size(), static_cast<std::size_t>(resumptions));
    // Ends the status stream. The reader returns its list only then, so awaiting it without this
    // would not complete.
    rig.finish(transferFailure(TransferError::cancelled));
    EXPECT_EQ(rig.await(reader.value()), row.statuses);
}

INSTANTIATE_TEST_SUITE_P(Table, TransferControlSequences, ::testing::ValuesIn(controlSequenceCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// --- Transitions that fail ----------------------------------------------

enum class ControlFailingCall { transportPausing, gateResuming, transportResuming };

// A transition made to fail at one chosen call, and what must be left behind: the caller's
// outcome, the status, the state a new transport hears, and the fate of a waiter.
struct ControlFailureCase {
    const char* label;
    ControlFailingCall failing;
    std::exception_ptr error;
    const char* outcome;
    Status statusAfter;
    /// What a transport attached afterwards is told: the pause state and revision left.
    const char* leftState;
    /// Whether a caller waiting during the transition is released by its failure.
    bool waiterReleased;

    friend void PrintTo(const ControlFailureCase& row, std::ostream* out) { *out << row.label; }
};

// A transfer failure reaches the caller unchanged, TaskCancelled becomes "cancelled", and another
// exception becomes "connectionFailed". A revision is used up once the transport has been asked,
// even if it then fails: a failed pause leaves running@1, and a resumption failed by the transport
// leaves paused@2. A resumption stopped at the gate has not got that far and leaves paused@1.
// Waiters follow the status that is restored, so a failed pause releases them and a failed
// resumption keeps them.
std::vector<ControlFailureCase> controlFailureCases() {
    using Failing = ControlFailingCall;
    const auto otherError = std::make_exception_ptr(std::runtime_error("link lost"));
    const auto remote = std::make_exception_ptr(TransferFailure::remoteFailure(7));
    const auto cancellation = std::make_exception_ptr(runtime::TaskCancelled());
    const auto stale = std::make_exception_ptr(transferFailure(TransferError::staleConnection));
    return {
        {"transport_fails_a_pause", Failing::transportPausing, otherError, "connectionFailed", Status::running,
         "running@1", true},
        {"transport_refuses_a_pause", Failing::transportPausing, remote, "remoteFailure(7)", Status::running,
         "running@1", true},
        {"transport_cancelled_in_a_pause", Failing::transportPausing, cancellation, "cancelled", Status::running,
         "running@1", true},
        {"gate_fails_a_resumption", Failing::gateResuming, otherError, "connectionFailed", Status::paused, "paused@1",
         false},
        {"gate_refuses_a_resumption", Failing::gateResuming, stale, "staleConnection", Status::paused, "paused@1",
         false},
        {"transport_fails_a_resumption", Failing::transportResuming, otherError, "connectionFailed", Status::paused,
         "paused@2", false},
    };
}

class TransferControlFailures : public ::testing::TestWithParam<ControlFailureCase> {};

TEST_P(TransferControlFailures, LeaveTheStateAsItWas) {
    const ControlFailureCase& row = GetParam();
    const bool pausing = row.failing == ControlFailingCall::transportPausing;
    TransferControlRig rig;
    rig.start();
    rig.attach();
    // A resumption needs a paused control to start from. This pause uses revision 1, so the
    // resumption tested below is revision 2.
    if (!pausing) {
        ASSERT_EQ(rig.outcome(rig.control->pause()), "ok");
    }
    const auto& failingScript = row.failing == ControlFailingCall::gateResuming ? rig.gateScript : rig.transportScript;
    // Must come after the set-up. Attaching and pausing call the transport too, and an earlier
    // hold would catch one of those calls and leave the set-up waiting for an answer.
    failingScript->holdNext();

    auto transition = rig.spawn(pausing ? rig.control->pause() : rig.control->resume());
    ASSERT_TRUE(testing::eventually([&] { return failingScript->isHolding(); }));
    EXPECT_EQ(rig.status(), pausing ? Status::pausing : Status::resuming);
    // Added while the transition is halfway. The control is neither running nor finished then, so
    // the waiter really suspends, even during a pause that is about to fail.
    auto waiter = rig.suspendWaiter(1);
    failingScript->answerHeld(row.error);
    EXPECT_EQ(rig.outcomeOf(transition), row.outcome);
    EXPECT_EQ(rig.status(), row.statusAfter);
    if (row.waiterReleased) {
        EXPECT_EQ(rig.outcomeOf(waiter), "ok");
    } else {
        EXPECT_EQ(rig.await(rig.control->waiterCount()), 1u);
        EXPECT_FALSE(waiter.isFinished());
    }
    const CallList told = rig.transportScript->calls();
    // Revision 2 belongs to the resumption, as the pause before it took 1. A failed pause or a
    // gate that refuses must therefore leave this count at 0.
    const std::size_t resumptionsTold = std::count(told.begin(), told.end(), "running@2");
    EXPECT_EQ(resumptionsTold, row.failing == ControlFailingCall::transportResuming ? 1u : 0u)
        << "the transport is told a resumption only once the gate passed";

    // The failed transition is over: another transport learns what is left, and the same change can be tried again.
    rig.await(rig.control->detachTransport(rig.transportID));
    // A new script with an empty history, so its calls hold nothing but the state reported on
    // attaching.
    const auto probe = TransferControlScript::make();
    EXPECT_EQ(rig.outcome(rig.control->attachTransport(UUID::random(), probe->transport())), "ok");
    EXPECT_EQ(probe->calls(), CallList{row.leftState});
    // Nothing is held any more: the hold was used up by the failed attempt, and the transport
    // asked now is the probe, which answers at once.
    EXPECT_EQ(rig.outcome(pausing ? rig.control->pause() : rig.control->resume()), "ok");
    EXPECT_EQ(rig.status(), pausing ? Status::paused : Status::running);
    // A waiter the failed resumption kept is released by the one that succeeded.
    if (!row.waiterReleased) {
        EXPECT_EQ(rig.outcomeOf(waiter), "ok");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TransferControlFailures, ::testing::ValuesIn(controlFailureCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// --- Finishing ----------------------------------------------------------

TEST(TransferControlFinish, FailsEveryWaiterAndEndsEveryStream) {
    TransferControlRig rig;
    rig.start();
    ASSERT_EQ(rig.outcome(rig.control->pause()), "ok");
    auto first = rig.suspendWaiter(1);
    auto second = rig.suspendWaiter(2);
    // Opened while paused and left unread until the control has finished, so the finished status
    // has to replace the paused one that was waiting in it.
    const auto unread = rig.statusUpdates();

    rig.finish(transferFailure(TransferError::timedOut));
    EXPECT_EQ(rig.outcomeOf(first), "timedOut");
    EXPECT_EQ(rig.outcomeOf(second), "timedOut");
    EXPECT_EQ(rig.await(rig.control->waiterCount()), 0u);
    EXPECT_EQ(rig.outcome(rig.control->waitUntilRunning()), "timedOut");
    EXPECT_EQ(rig.await(unread.next()), Status::finished);
    // The end of the stream follows the last status and does not swallow it: finished is delivered
    // first, then nothing.
    EXPECT_EQ(rig.await(unread.next()), std::nullopt);

    // A second finish with a different failure. Waiting still gives timedOut, so the first failure
    // is the one that stays.
    rig.finish(transferFailure(TransferError::cancelled));
    EXPECT_EQ(rig.outcome(rig.control->waitUntilRunning()), "timedOut");
    // Subscribing after the end still works: the stream gives the final status once and then ends.
    const auto later = rig.statusUpdates();
    EXPECT_EQ(rig.await(later.next()), Status::finished);
    EXPECT_EQ(rig.await(later.next()), std::nullopt);
}

enum class ControlHeldCall { transportPausing, gateResuming };

// A transition overtaken by a finish while its call is held, with all that the transport may have
// been told by the end.
struct ControlFinishedTransitionCase {
    const char* label;
    ControlHeldCall held;
    CallList transportCalls;

    friend void PrintTo(const ControlFinishedTransitionCase& row, std::ostream* out) { *out << row.label; }
};

class TransferControlFinishedTransitions : public ::testing::TestWithParam<ControlFinishedTransitionCase> {};

// Finishes the control in the middle of a transition and then answers the held call with success.
// The transition must notice the finish when it wakes: it ends "notReady" and does not put the
// status back to paused or running.
TEST_P(TransferControlFinishedTransitions, EndNotReady) {
    const ControlFinishedTransitionCase& row = GetParam();
    const bool pausing = row.held == ControlHeldCall::transportPausing;
    TransferControlRig rig;
    rig.start();
    rig.attach();
    if (!pausing) {
        ASSERT_EQ(rig.outcome(rig.control->pause()), "ok");
    }
    const auto& heldScript = pausing ? rig.transportScript : rig.gateScript;
    heldScript->holdNext();
    auto transition = rig.spawn(pausing ? rig.control->pause() : rig.control->resume());
    ASSERT_TRUE(testing::eventually([&] { return heldScript->isHolding(); }));

    rig.finish(transferFailure(TransferError::timedOut));
    EXPECT_EQ(rig.status(), Status::finished);
    EXPECT_FALSE(transition.isFinished()) << "finishing cancels no transition";
    heldScript->answerHeld();
    EXPECT_EQ(rig.outcomeOf(transition), "notReady");
    EXPECT_EQ(rig.status(), Status::finished);
    // In the gate row the gate passes after the finish, yet running@2 must be missing: a finished
    // control doesn't go on to tell the transport.
    EXPECT_EQ(rig.transportScript->calls(), row.transportCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransferControlFinishedTransitions,
    ::testing::Values(
        ControlFinishedTransitionCase{"during_a_pause", ControlHeldCall::transportPausing, {"running@0", "paused@1"}},
        ControlFinishedTransitionCase{"during_a_resumption_at_the_gate", ControlHeldCall::gateResuming,
                                      {"running@0", "paused@1"}}),
    [](const auto& info) { return std::string(info.param.label); });

// --- Waiters ------------------------------------------------------------

TEST(TransferControlWaiters, AreReleasedByTheResumption) {
    TransferControlRig rig;
    rig.start();
    ASSERT_EQ(rig.outcome(rig.control->pause()), "ok");
    auto waiter = rig.suspendWaiter(1);
    EXPECT_EQ(rig.outcome(rig.control->resume()), "ok");
    EXPECT_EQ(rig.outcomeOf(waiter), "ok");
    // The released waiter has left the control's list as well, so a later transition has nothing
    // of it to wake.
    EXPECT_EQ(rig.await(rig.control->waiterCount()), 0u);
    EXPECT_EQ(rig.outcome(rig.control->waitUntilRunning()), "ok");
}

TEST(TransferControlWaiters, CancellingOneFailsOnlyThatOne) {
    TransferControlRig rig;
    rig.start();
    ASSERT_EQ(rig.outcome(rig.control->pause()), "ok");
    // Suspended one after the other, with totals of 1 and 2, so both are known to be waiting
    // before one is cancelled.
    auto cancelled = rig.suspendWaiter(1);
    auto kept = rig.suspendWaiter(2);

    cancelled.cancel();
    // The caller gets the transfer failure "cancelled" and not the runtime's TaskCancelled, which
    // would read as "TaskCancelled" here.
    EXPECT_EQ(rig.outcomeOf(cancelled), "cancelled");
    EXPECT_EQ(rig.await(rig.control->waiterCount()), 1u);
    EXPECT_FALSE(kept.isFinished());
    // Cancelling a waiter gives up that wait alone. The control stays paused, and the resumption
    // below still releases the other waiter.
    EXPECT_EQ(rig.status(), Status::paused);

    EXPECT_EQ(rig.outcome(rig.control->resume()), "ok");
    EXPECT_EQ(rig.outcomeOf(kept), "ok");
}

// --- Status streams -----------------------------------------------------

TEST(TransferControlStatusStreams, StartWithTheCurrentStatus) {
    TransferControlRig rig;
    // Subscribed before the start, so the first read gives idle although no transition has
    // happened yet.
    const auto updates = rig.statusUpdates();
    EXPECT_EQ(rig.await(updates.next()), Status::idle);
    rig.start();
    EXPECT_EQ(rig.await(updates.next()), Status::running);
}

TEST(TransferControlStatusStreams, KeepOnlyTheNewestForASlowReader) {
    TransferControlRig rig;
    rig.start();
    // Seven statuses pass through this stream before the first read: the initial running, then
    // pausing and paused, resuming and running, and pausing and paused again. The last one is
    // delivered, and the six before it are counted as skipped.
    const auto updates = rig.statusUpdates();
    ASSERT_EQ(rig.outcome(rig.control->pause()), "ok");
    ASSERT_EQ(rig.outcome(rig.control->resume()), "ok");
    ASSERT_EQ(rig.outcome(rig.control->pause()), "ok");
    EXPECT_EQ(rig.await(updates.next()), Status::paused);
    EXPECT_EQ(updates.skippedCount(), 6u) << "running, pausing, paused, resuming, running, pausing";
    rig.finish(transferFailure(TransferError::cancelled));
    // The paused status was already read, so finished is the next one and is not lost to the end
    // of the stream.
    EXPECT_EQ(rig.await(updates.next()), Status::finished);
    EXPECT_EQ(rig.await(updates.next()), std::nullopt);
}

}  // namespace
}  // namespace vantely
