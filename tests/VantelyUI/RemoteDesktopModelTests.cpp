/*
 * Drives a RemoteDesktopModel against a scripted experience and checks what it shows: snapshot,
 * client error, display error and input sink. The tests run on one thread, and model coroutines
 * advance only when the bench polls its event loop. A typical test sets the experience to hold,
 * starts an action, changes the experience's current snapshot, releases the action by name and
 * settles the loop. Assertions made between start and release see the action's beginning, and
 * those after settling see its end. Several tests overlap two actions to show which outcome
 * survives.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Observation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyUI/PreviewInputSink.hpp"
#include "VantelyUI/RemoteDesktopModel.hpp"
#include "tests/VantelyUI/ScriptedExperience.hpp"
#include "tests/support/ObservedChanges.hpp"

namespace vantely {
namespace {

using testing::ObservedChanges;

namespace asio = runtime::asio;
using testing::ScriptedExperience;
using testing::scriptedSnapshot;

const RemoteChallengeID desktopModelChallenge{testing::scriptedConnection, 1};

RemoteConnectionRequest desktopModelRequest() {
    return {RemoteEndpoint::create("studio.local", 5900), RemoteDesktopMode::standard,
            RemoteSessionPreference::modeDefault, std::nullopt, std::nullopt, false};
}

// Wraps an error in the Failure type and an exception_ptr, the form in which release() passes a
// failure to a held operation.
template <class Error>
std::exception_ptr desktopModelFailure(Error error) {
    return std::make_exception_ptr(Failure<Error>(error));
}

/// The main event loop, polled by the test on its own thread.
class DesktopModelBench {
public:
    // The loop is declared before the installation, so it exists when its executor is installed as
    // the main actor and outlives that installation on destruction.
    DesktopModelBench() : installation_(runtime::MainActor::install(main_.get_executor())) {}

    /// Runs what is ready on the main loop, and what that makes ready.
    void settle() {
        // An io_context that has run out of work counts as stopped, and poll() then returns 0 at
        // once. Restarting first makes handlers queued since the last call run, and restarting
        // after each productive poll picks up what they queued.
        main_.restart();
        while (main_.poll() > 0) main_.restart();
    }

    /// Starts `operation` as a task on the main loop and runs it as far as it goes.
    template <class Operation>
    runtime::Task<void> start(Operation operation) {
        // After the settle, the task has either finished or is suspended on something the test
        // controls, such as a held operation or the snapshot stream.
        auto task = runtime::spawn(main_.get_executor(), std::move(operation));
        settle();
        return task;
    }

private:
    asio::io_context main_;
    runtime::MainActor::Installation installation_;
};

// Members are built in this order, so the main actor is installed before the model exists, and the
// model is destroyed before the loop. Test and model share the experience, so a test can change
// its answers at any point.
class RemoteDesktopModelTest : public ::testing::Test {
protected:
    DesktopModelBench bench;
    std::shared_ptr<ScriptedExperience> experience = std::make_shared<ScriptedExperience>();
    RemoteDesktopModel model{experience};
};

TEST_F(RemoteDesktopModelTest, ShowsTheExperiencesSnapshotAtOnceWithoutSubscribing) {
    EXPECT_EQ(model.snapshot(), experience->current);
    EXPECT_EQ(model.actionError(), std::nullopt);
    EXPECT_EQ(model.displayActionError(), std::nullopt);
    EXPECT_EQ(model.surface(), nullptr);
    EXPECT_EQ(experience->subscriptions, 0u);
}

TEST_F(RemoteDesktopModelTest, EqualSnapshotsFromTheStreamNotifyOnce) {
    ObservedChanges changes([&] { (void)model.snapshot(); });
    auto observing = bench.start([&] { return model.observe(); });
    EXPECT_EQ(experience->subscriptions, 1u);
    EXPECT_EQ(changes.count(), 0) << "the stream's first value is the snapshot already shown";

    const auto connecting = scriptedSnapshot(RemoteConnectionPhase::connecting);
    experience->publish(connecting);
    bench.settle();
    // The settle between the two publishes matters: the scripted stream buffers just the newest
    // value, so without it the second would replace the first and the model would never receive
    // two equal snapshots.
    experience->publish(connecting);
    bench.settle();
    EXPECT_EQ(model.snapshot(), connecting);
    EXPECT_EQ(changes.count(), 1);

    // Ending the stream is what lets observe() return; until then the task waits for another
    // snapshot.
    experience->finishStream();
    bench.settle();
    EXPECT_TRUE(observing.isFinished());
}

TEST_F(RemoteDesktopModelTest, ASnapshotArrivingAfterCancellationIsNotApplied) {
    auto observing = bench.start([&] { return model.observe(); });
    experience->publish(scriptedSnapshot(RemoteConnectionPhase::connected));
    // There is no settle between publish and cancel, so the snapshot is already in the stream when
    // the cancellation lands and the model meets both on its next turn. The phase must remain
    // idle, as at construction.
    observing.cancel();
    bench.settle();
    EXPECT_TRUE(observing.isFinished());
    EXPECT_EQ(model.snapshot().phase, RemoteConnectionPhase::idle);
}

TEST_F(RemoteDesktopModelTest, ObserveInACancelledTaskSubscribesToNothing) {
    bool returned = false;
    auto observing = bench.start([&]() -> asio::awaitable<void> {
        const auto token = co_await runtime::currentCancellation();
        // The task cancels itself before calling observe(), so the cancellation is in place from
        // the start. The flag set afterwards shows that observe() returned normally instead of
        // throwing.
        token.cancel();
        co_await model.observe();
        returned = true;
    });
    EXPECT_TRUE(observing.isFinished());
    EXPECT_TRUE(returned);
    EXPECT_EQ(experience->subscriptions, 0u);
}

TEST_F(RemoteDesktopModelTest, AFailedConnectIsClearedAsSoonAsTheNextActionBegins) {
    experience->connectFailure = RemoteClientError::alreadyActive;
    // The current snapshot is changed before the failing connect, so the model can match it only
    // by reading it again when the action ends.
    experience->current = scriptedSnapshot(RemoteConnectionPhase::connected);
    model.connect(desktopModelRequest());
    EXPECT_EQ(model.actionError(), RemoteClientError::alreadyActive);
    EXPECT_EQ(model.snapshot(), experience->current) << "the action's end refreshes the snapshot";

    // Holding stops the disconnect halfway, which makes the moment between its beginning and its
    // end observable.
    experience->holding = true;
    auto disconnecting = bench.start([&] { return model.disconnect(); });
    EXPECT_EQ(model.actionError(), std::nullopt) << "cleared when the disconnect begins, before it ends";
    experience->current = scriptedSnapshot(RemoteConnectionPhase::disconnected);
    ASSERT_TRUE(experience->release("disconnect"));
    bench.settle();
    EXPECT_TRUE(disconnecting.isFinished());
    EXPECT_EQ(model.snapshot().phase, RemoteConnectionPhase::disconnected);
    EXPECT_EQ(experience->calls, (std::vector<std::string>{"connect", "disconnect"}));
}

TEST_F(RemoteDesktopModelTest, AFailedDisplayActionLeavesTheClientErrorNone) {
    // The call text has three uses: the trace label, the name given to release() and the
    // snapshot's host user. It must therefore match what the scripted experience builds, down to
    // the spaces.
    struct Case {
        const char* call;
        std::function<asio::awaitable<void>(RemoteDesktopModel&)> act;
    };
    const Case cases[] = {
        {"select",
         [](RemoteDesktopModel& m) {
             return m.selectDisplay({RemoteDisplaySelection::All{}}, testing::scriptedContext);
         }},
        {"resize 1920x1080 scale 2",
         [](RemoteDesktopModel& m) {
             return m.resizeDisplays({1920, 1080}, RemoteDisplayScale::hiDPI, testing::scriptedContext);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // A client error is planted first so that its clearing by the display action can be seen.
        // The scripted failure is then removed, because the connect at the end of the round has to
        // succeed.
        experience->connectFailure = RemoteClientError::alreadyActive;
        model.connect(desktopModelRequest());
        experience->connectFailure.reset();

        experience->holding = true;
        auto acting = bench.start([&] { return c.act(model); });
        EXPECT_EQ(model.actionError(), std::nullopt);
        // Using the call as host user makes this snapshot differ from the previous round's, so a
        // missed refresh cannot pass unnoticed.
        experience->current =
            scriptedSnapshot(RemoteConnectionPhase::connected, RemoteControlAvailability::available, c.call);
        ASSERT_TRUE(experience->release(c.call, desktopModelFailure(RemoteDisplayActionError::busy)));
        bench.settle();
        EXPECT_TRUE(acting.isFinished());
        EXPECT_EQ(model.displayActionError(), RemoteDisplayActionError::busy);
        EXPECT_EQ(model.actionError(), std::nullopt);
        EXPECT_EQ(model.snapshot(), experience->current) << "a failed display action refreshes the snapshot too";

        model.connect(desktopModelRequest());
        EXPECT_EQ(model.displayActionError(), std::nullopt) << "the next client action clears it";
        EXPECT_EQ(model.actionError(), std::nullopt);
        experience->holding = false;
    }
}

TEST_F(RemoteDesktopModelTest, OnlyTheOvertakingActionsOutcomeRemains) {
    // A null cancellationFailure makes release() resume the operation normally; otherwise the
    // cancellation ends with that failure.
    struct Case {
        const char* label;
        std::exception_ptr cancellationFailure;
        std::optional<RemoteClientError> expected;
    };
    const Case cases[] = {
        {"the cancellation succeeds", nullptr, std::nullopt},
        {"the cancellation fails", desktopModelFailure(RemoteClientError::staleChallenge),
         RemoteClientError::staleChallenge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        experience->holding = true;
        experience->current = scriptedSnapshot(RemoteConnectionPhase::awaitingUserResponse);
        // Both responses are held at the same time under different names, so the test can end the
        // older one first although the newer one has already begun.
        auto answering = bench.start([&] {
            return model.answerChallenge(desktopModelChallenge, RemoteCredentials{"ada", "pw"});
        });
        auto cancelling = bench.start([&] { return model.cancelChallenge(desktopModelChallenge); });

        // The overtaken answer ends first: neither its error nor its refresh counts.
        const auto shownBefore = model.snapshot();
        // The snapshot is changed just before the overtaken answer ends, so a refresh made on its
        // behalf would show the authenticating phase.
        experience->current = scriptedSnapshot(RemoteConnectionPhase::authenticating);
        ASSERT_TRUE(
            experience->release("respond credentials", desktopModelFailure(RemoteClientError::invalidCredentials)));
        bench.settle();
        EXPECT_TRUE(answering.isFinished());
        EXPECT_EQ(model.actionError(), std::nullopt);
        EXPECT_EQ(model.snapshot(), shownBefore);

        // The cancellation is the latest action, so its end does refresh the model, whether it
        // succeeds or fails.
        experience->current = scriptedSnapshot(RemoteConnectionPhase::disconnected);
        ASSERT_TRUE(experience->release("respond cancel", c.cancellationFailure));
        bench.settle();
        EXPECT_TRUE(cancelling.isFinished());
        EXPECT_EQ(model.actionError(), c.expected);
        EXPECT_EQ(model.snapshot().phase, RemoteConnectionPhase::disconnected);
    }
}

TEST_F(RemoteDesktopModelTest, GoingInactiveLeavesAnAnswerInFlightButGoingToTheBackgroundOvertakesIt) {
    // The expected value is the client error left after the answer fails: going inactive lets the
    // failure through, while going to the background discards it.
    struct Case {
        RemoteApplicationActivity activity;
        std::optional<RemoteClientError> expected;
    };
    const Case cases[] = {
        {RemoteApplicationActivity::inactive, RemoteClientError::invalidSessionChoice},
        {RemoteApplicationActivity::background, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(caseName(c.activity));
        experience->holding = true;
        // A number as the response selects the session alternative, which the experience records
        // as "respond session". The answer starts before the activity report but is released after
        // it. In the second round the first round's error is still set at this point, so the
        // expected empty error also requires it to be cleared.
        auto answering = bench.start([&] { return model.answerChallenge(desktopModelChallenge, std::uint32_t{4}); });
        auto reporting = bench.start([&] { return model.setApplicationActivity(c.activity); });

        experience->current = scriptedSnapshot(RemoteConnectionPhase::configuring, RemoteControlAvailability::available,
                                               std::string(caseName(c.activity)));
        const std::string activityCall = "activity " + std::string(caseName(c.activity));
        ASSERT_TRUE(experience->release(activityCall));
        bench.settle();
        EXPECT_TRUE(reporting.isFinished());
        EXPECT_EQ(model.snapshot(), experience->current) << "either activity refreshes the snapshot";

        ASSERT_TRUE(
            experience->release("respond session", desktopModelFailure(RemoteClientError::invalidSessionChoice)));
        bench.settle();
        EXPECT_TRUE(answering.isFinished());
        EXPECT_EQ(model.actionError(), c.expected);
    }
}

TEST_F(RemoteDesktopModelTest, OffersTheInputSinkOnlyWhileControlIsAvailable) {
    // The experience offers this sink throughout the loop, so a null result must come from the
    // model's own check of control availability.
    experience->sink = std::make_shared<PreviewInputSink>(testing::scriptedContext, *experience->current.display, true);
    for (const auto control : allCases<RemoteControlAvailability>()) {
        SCOPED_TRACE(caseName(control));
        experience->current = scriptedSnapshot(RemoteConnectionPhase::connected, control);
        // Reporting an activity serves here as a way to refresh the snapshot. Nothing is held, so
        // the task finishes within start().
        auto reporting = bench.start([&] { return model.setApplicationActivity(RemoteApplicationActivity::active); });
        ASSERT_TRUE(reporting.isFinished());
        EXPECT_EQ(model.inputSink() != nullptr, control == RemoteControlAvailability::available);
    }
}

TEST_F(RemoteDesktopModelTest, AViewShowingTheInputSinkIsRefreshedWhenTheSnapshotChanges) {
    // The tracked read is the input sink, and the experience's sink stays null during this test.
    // The one change counted therefore comes from the new snapshot and not from a different sink.
    ObservedChanges changes([&] { (void)model.inputSink(); });
    experience->current = scriptedSnapshot(RemoteConnectionPhase::connecting);
    auto reporting = bench.start([&] { return model.setApplicationActivity(RemoteApplicationActivity::inactive); });
    ASSERT_TRUE(reporting.isFinished());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(experience->calls, (std::vector<std::string>{"activity inactive"}));
}

}  // namespace
}  // namespace vantely
