/*
 * Runs the preview experience through its scripted scenarios and compares what it publishes with
 * expected sequences. A table gives each scenario its full list of snapshots from connect through
 * the last answer, with each snapshot reduced to a PreviewFlowStep. Small builder functions supply
 * the stretches that many scripts share, and previewFlowAnswerAll plays the user by answering
 * challenges until none is pending. The remaining tests use the same rig to look at details the
 * table leaves out, such as display geometry, capabilities, input admission, disconnecting and
 * application activity.
 */
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "VantelyClient/RemoteConnectionFailure.hpp"
#include "VantelyClient/RemoteInputEvent.hpp"
#include "VantelyClient/RemoteSessionIssue.hpp"
#include "tests/VantelyUI/Qt/PreviewExperienceTesting.hpp"

namespace vantely {
namespace {

using Phase = RemoteConnectionPhase;
using Presentation = RemotePresentationState;
using Control = RemoteControlAvailability;
using Health = RemoteMediaHealth;
using FailureKind = RemoteConnectionFailureKind;
using Recovery = RemoteRecoverySuggestion;
using Scenario = RemoteDesktopPreviewScenario;

/// What the flow table compares of each published snapshot.
struct PreviewFlowStep {
    // The phase is the one field without a default, so a table row can name just a phase and mean
    // nothing displayed, no control, no wait, no failure and no media health.
    Phase phase;
    Presentation presentation = Presentation::unavailable;
    Control control = Control::notImplemented;
    std::optional<RemoteStartupWait> startupWait = std::nullopt;
    std::optional<RemoteConnectionFailure> failure = std::nullopt;
    Health mediaHealth = Health::unavailable;

    // Memberwise equality lets whole vectors of steps be compared with one EXPECT_EQ, where both
    // the number and the order of steps count.
    friend bool operator==(const PreviewFlowStep&, const PreviewFlowStep&) = default;
    // GoogleTest uses this operator to print steps when a comparison fails. The optional parts
    // appear only when set, so a bare connecting step stays short.
    friend std::ostream& operator<<(std::ostream& out, const PreviewFlowStep& step) {
        out << "(" << step.phase << ", " << step.presentation << ", " << step.control;
        if (step.startupWait) out << ", wait " << *step.startupWait;
        if (step.failure) {
            out << ", " << step.failure->kind() << "/" << step.failure->recovery();
            // Shows only that there is an issue, not which one.
            if (step.failure->sessionIssue()) out << " with an issue";
        }
        return out << ", health " << step.mediaHealth << ")";
    }
};

PreviewFlowStep previewFlowStepOf(const RemoteDesktopSnapshot& snapshot) {
    // The values are matched to the fields by position, so this list must follow the declaration
    // order of PreviewFlowStep.
    return {snapshot.phase,       snapshot.presentation, snapshot.control,
            snapshot.startupWait, snapshot.failure,      snapshot.mediaHealth};
}

using PreviewFlow = std::vector<PreviewFlowStep>;

// Appends the parts in the order given and keeps repeated steps, because a snapshot published
// twice must appear twice in the expected flow. An opening of three steps joined with a presented
// stretch of four gives seven.
PreviewFlow previewFlowJoin(std::initializer_list<PreviewFlow> parts) {
    PreviewFlow flow;
    for (const auto& part : parts) flow.insert(flow.end(), part.begin(), part.end());
    return flow;
}

/// Connecting, the credentials challenge and authenticating.
PreviewFlow previewFlowOpening() {
    return {{Phase::connecting}, {Phase::awaitingUserResponse}, {Phase::authenticating}};
}

// Without an argument this is the ordinary wait for a first frame. With a reason such as
// displaysAsleep, the same step also carries that startup wait.
PreviewFlowStep previewFlowWaiting(std::optional<RemoteStartupWait> wait = std::nullopt) {
    return {Phase::connected, Presentation::waitingForFirstFrame, Control::notImplemented, wait};
}

/// Configuring, the first frame awaited, displaying, and displaying again
/// with the first cursor.
PreviewFlow previewFlowPresented(Control control, Health health = Health::unavailable) {
    // The displaying step is listed twice on purpose. The second snapshot brings the cursor, which
    // PreviewFlowStep does not hold, so the two compare equal and only the count shows that both
    // were published.
    const PreviewFlowStep displaying{Phase::connected, Presentation::displaying, control, std::nullopt, std::nullopt,
                                     health};
    // Control and health take the caller's values only in the displaying steps; the two steps
    // before them keep the defaults, even in high performance.
    return {{Phase::configuring}, previewFlowWaiting(), displaying, displaying};
}

PreviewFlowStep previewFlowFailed(FailureKind kind, Recovery recovery, std::optional<RemoteSessionIssue> issue = std::nullopt,
                                  Health health = Health::unavailable) {
    // A failed step falls back to no presentation and no implemented control. The failure's last
    // argument stays empty, so the expected failures differ only in kind, recovery and issue.
    return {Phase::failed, Presentation::unavailable, Control::notImplemented, std::nullopt,
            RemoteConnectionFailure(kind, recovery, issue, std::nullopt), health};
}

/// Answers every challenge (credentials "user"/"pw", then session 1),
/// moving the virtual clock past a slow authentication.
void previewFlowAnswerAll(testing::PreviewExperienceRig& rig) {
    // Stops as soon as nothing is pending, so a scenario that fails while connecting is answered
    // zero times. The limit of two covers credentials plus a session choice, and keeps a script
    // that went on asking from looping here forever.
    for (int challenges = 0; challenges < 2 && rig.snapshot().pendingChallenge; ++challenges) {
        // Copied out, because answering moves the experience on to another snapshot while the id
        // and kind are still needed.
        const auto pending = *rig.snapshot().pendingChallenge;
        const bool credentials = std::holds_alternative<RemoteChallengeKind::AccountCredentials>(pending.kind.value);
        auto response = credentials ? RemoteChallengeResponse::credentials({"user", "pw"})
                                    : RemoteChallengeResponse::sessionChoice(1);
        std::exception_ptr thrown;
        // The coroutine uses the challenge, the response and the exception slot by reference. They
        // are declared before the task and the loop body waits for the task to finish, so they are
        // still there when it reads or writes them.
        auto task = runtime::spawn(runtime::MainActor::executor(), [&]() -> runtime::asio::awaitable<void> {
            try {
                co_await rig.experience->respond(pending.id, std::move(response));
            } catch (...) {
                thrown = std::current_exception();
            }
        });
        // Two outcomes end this wait: the answer finishes at once, or it falls asleep on the
        // virtual clock as a slow authentication does.
        ASSERT_TRUE(testing::processEventsUntil([&] { return task.isFinished() || rig.clock.sleeperCount() > 0; }));
        // The clock moves only for an answer that is still asleep, so scenarios that answer at
        // once see no time pass.
        if (!task.isFinished()) rig.clock.advance(PreviewRemoteDesktopExperience::slowAuthenticationDelay);
        ASSERT_TRUE(testing::processEventsUntil([&] { return task.isFinished(); }));
        // A failed ASSERT leaves only this helper, not the calling test. The caller carries on
        // with whatever was published up to then.
        ASSERT_FALSE(thrown) << "the answer was refused";
    }
}

// One table row: the scenario and mode to run, and what must have come out once the challenges are
// answered.
struct PreviewFlowCase {
    // Used as the trace label, which tells apart rows that run the same scenario in different
    // modes.
    std::string name;
    Scenario scenario;
    RemoteDesktopMode mode;
    // The complete sequence from connect onwards, not an excerpt; an extra or missing snapshot
    // fails the row.
    PreviewFlow flow;
    // Whether inputSink() is non-null at the end. This does not follow from control being
    // available: the notReady rows expect a sink, while the viewOnly row does not.
    bool hasInputSink;
};

std::vector<PreviewFlowCase> previewFlowCases() {
    const auto standard = RemoteDesktopMode::standard;
    const auto fast = RemoteDesktopMode::highPerformance;
    // Seven steps: connecting, the credentials challenge, authenticating, configuring, the awaited
    // frame, and displaying twice.
    const auto plain = previewFlowJoin({previewFlowOpening(), previewFlowPresented(Control::available)});
    const auto notReady = previewFlowJoin({previewFlowOpening(), previewFlowPresented(Control::notReady)});
    // Eight steps, because a second awaitingUserResponse for the session choice sits between
    // authenticating and configuring.
    const auto choosing = previewFlowJoin({previewFlowOpening(),
                                           {{Phase::awaitingUserResponse}},
                                           previewFlowPresented(Control::available)});
    // Mode changes the expectation in two places. The desktop scenario reports unknown media
    // health in high performance but unavailable in standard, and mediaFailure suggests retry in
    // standard but tryStandardMode in high performance. The network and protocol failures come
    // straight after connecting, so those rows have two steps and no challenge.
    return {
        {"desktop", Scenario::desktop, standard, plain, true},
        {"desktop in high performance", Scenario::desktop, fast,
         previewFlowJoin({previewFlowOpening(), previewFlowPresented(Control::available, Health::unknown)}), true},
        {"sleepingHost", Scenario::sleepingHost, standard, notReady, true},
        {"pausedHost", Scenario::pausedHost, standard, notReady, true},
        {"unavailableControl", Scenario::unavailableControl, standard, notReady, true},
        {"delayedDesktop", Scenario::delayedDesktop, standard, plain, true},
        {"authenticationRejected", Scenario::authenticationRejected, standard,
         previewFlowJoin({previewFlowOpening(), {previewFlowFailed(FailureKind::authenticationRejected,
                                                                   Recovery::changeCredentials)}}),
         false},
        {"sessionSelection", Scenario::sessionSelection, standard, choosing, true},
        {"sessionSelectionAlternatives", Scenario::sessionSelectionAlternatives, standard, choosing, true},
        {"occupiedDesktop", Scenario::occupiedDesktop, standard, choosing, true},
        {"preparingVirtualDisplays", Scenario::preparingVirtualDisplays, standard,
         previewFlowJoin({previewFlowOpening(),
                          {{Phase::configuring, Presentation::unavailable, Control::notImplemented,
                            RemoteStartupWait::preparingVirtualDisplays}}}),
         false},
        {"waitingForFirstFrame", Scenario::waitingForFirstFrame, standard,
         previewFlowJoin({previewFlowOpening(), {{Phase::configuring}, previewFlowWaiting()}}), false},
        {"displaysAsleep", Scenario::displaysAsleep, standard,
         previewFlowJoin(
             {previewFlowOpening(), {{Phase::configuring}, previewFlowWaiting(RemoteStartupWait::displaysAsleep)}}),
         false},
        {"displaysAsleepFailure", Scenario::displaysAsleepFailure, standard,
         previewFlowJoin({previewFlowOpening(),
                          {{Phase::configuring}, previewFlowFailed(FailureKind::displaysAsleep, Recovery::retry)}}),
         false},
        {"networkFailure", Scenario::networkFailure, standard,
         {{Phase::connecting}, previewFlowFailed(FailureKind::networkUnavailable, Recovery::retry)}, false},
        {"protocolFailure", Scenario::protocolFailure, standard,
         {{Phase::connecting}, previewFlowFailed(FailureKind::protocolViolation, Recovery::none)}, false},
        {"mediaFailure", Scenario::mediaFailure, standard,
         previewFlowJoin({previewFlowOpening(),
                          {{Phase::configuring},
                           previewFlowFailed(FailureKind::mediaFailure, Recovery::retry, std::nullopt, Health::failed)}}),
         false},
        {"mediaFailure in high performance", Scenario::mediaFailure, fast,
         previewFlowJoin({previewFlowOpening(),
                          {{Phase::configuring}, previewFlowFailed(FailureKind::mediaFailure, Recovery::tryStandardMode,
                                                                   std::nullopt, Health::failed)}}),
         false},
        {"viewOnly", Scenario::viewOnly, standard,
         previewFlowJoin({previewFlowOpening(), previewFlowPresented(Control::viewOnly)}), false},
        {"cursorChanges", Scenario::cursorChanges, standard, plain, true},
        {"hiddenCursor", Scenario::hiddenCursor, standard, plain, true},
        {"compositedCursor", Scenario::compositedCursor, standard, plain, true},
        {"unavailableMapping", Scenario::unavailableMapping, standard, plain, true},
        {"unsupportedFeatures", Scenario::unsupportedFeatures, standard,
         previewFlowJoin({previewFlowOpening(), previewFlowPresented(Control::notImplemented)}), false},
        {"verticalScrollingOnly", Scenario::verticalScrollingOnly, standard, plain, true},
        {"mediaHealthChanges", Scenario::mediaHealthChanges, fast,
         previewFlowJoin({previewFlowOpening(), previewFlowPresented(Control::available, Health::unknown)}), true},
        {"multipleDisplays", Scenario::multipleDisplays, standard, plain, true},
        {"displayTransition", Scenario::displayTransition, standard, plain, true},
        {"competingSession", Scenario::competingSession, fast,
         previewFlowJoin({previewFlowOpening(),
                          {{Phase::configuring},
                           previewFlowFailed(FailureKind::hostBusy, Recovery::tryStandardMode,
                                             RemoteSessionIssue::highPerformanceUnavailable())}}),
         false},
    };
}

TEST(PreviewRemoteDesktopExperienceFlow, EveryScenarioPublishesItsScriptFromConnectThroughTheAnswers) {
    for (const auto& row : previewFlowCases()) {
        SCOPED_TRACE(row.name);
        // A fresh rig for each row keeps one scenario's published snapshots out of the next one's
        // list.
        testing::PreviewExperienceRig rig(row.scenario);
        rig.experience->connect(testing::previewTestRequest(row.mode));
        previewFlowAnswerAll(rig);
        PreviewFlow seen;
        for (const auto& snapshot : rig.published) seen.push_back(previewFlowStepOf(snapshot));
        EXPECT_EQ(seen, row.flow);
        EXPECT_EQ(rig.experience->inputSink() != nullptr, row.hasInputSink);
    }
}

// Guards the table itself: a scenario added to the enumeration without a row fails here by name.
// Several rows for one scenario merely set the same flag again.
TEST(PreviewRemoteDesktopExperienceFlow, EveryScenarioIsCovered) {
    std::vector<bool> covered(caseCount<Scenario>(), false);
    // Using the enumerator as an index relies on the values running from 0 to caseCount minus 1
    // without gaps.
    for (const auto& row : previewFlowCases()) covered[static_cast<std::size_t>(row.scenario)] = true;
    for (auto scenario : allCases<Scenario>())
        EXPECT_TRUE(covered[static_cast<std::size_t>(scenario)]) << scenario;
}

TEST(PreviewRemoteDesktopExperienceFlow, TheDesktopShowsOneDisplayWithItsSinkAndTheCursorInTheMiddle) {
    testing::PreviewExperienceRig rig(Scenario::desktop);
    const auto connection = rig.experience->connect(testing::previewTestRequest());
    previewFlowAnswerAll(rig);
    const auto snapshot = rig.snapshot();
    ASSERT_TRUE(snapshot.display);
    EXPECT_EQ(snapshot.display->id(), 0u);
    EXPECT_EQ(snapshot.display->desktopSize(), (RemotePixelSize{1280, 720}));
    EXPECT_EQ(snapshot.display->visibleRegion(), (RemotePixelRegion{0, 0, {1280, 720}}));
    EXPECT_TRUE(snapshot.display->isPointerMappingAvailable());
    EXPECT_EQ(snapshot.connectionID, connection);
    EXPECT_EQ(snapshot.cursor.context, rig.context());
    // The middle of a 1280 by 720 desktop: 1280 / 2 = 640 and 720 / 2 = 360.
    EXPECT_EQ(rig.experience->surface()->cursorPosition(), (RemotePointerPosition{640, 360}));
    EXPECT_TRUE(snapshot.clipboard.canSend && snapshot.clipboard.canReceive);
    EXPECT_EQ(snapshot.audio, RemoteAudioState::unavailable) << "standard mode carries no audio";
    // The event goes out with the rig's current context, the same one the cursor was checked
    // against above.
    EXPECT_EQ(rig.experience->inputSink()->send(RemoteInputEvent::move({10, 10}), rig.context()),
              RemoteInputAdmission::accepted);
    EXPECT_TRUE(rig.experience->isDesktopVisible(connection));
    EXPECT_FALSE(rig.experience->previewView()->desktopLayer().hidden);
}

TEST(PreviewRemoteDesktopExperienceFlow, UnsupportedFeaturesWithholdEveryCapabilityAndTheClipboard) {
    testing::PreviewExperienceRig rig(Scenario::unsupportedFeatures);
    // High performance is requested so that the unavailable audio below cannot be put down to
    // standard mode, which carries none anyway.
    rig.experience->connect(testing::previewTestRequest(RemoteDesktopMode::highPerformance));
    previewFlowAnswerAll(rig);
    const auto snapshot = rig.snapshot();
    const auto none = RemoteFeatureAvailability::unsupported;
    EXPECT_EQ(snapshot.capabilities, (RemoteDesktopCapabilities{none, none, none, none, none, none, none, none}));
    EXPECT_EQ(snapshot.audio, RemoteAudioState::unavailable);
    EXPECT_FALSE(snapshot.clipboard.canSend || snapshot.clipboard.canReceive);
    EXPECT_EQ(rig.experience->inputSink(), nullptr);
}

TEST(PreviewRemoteDesktopExperienceFlow, MultipleDisplaysShowTheWholeDesktopOfTwoMonitors) {
    testing::PreviewExperienceRig rig(Scenario::multipleDisplays);
    rig.experience->connect(testing::previewTestRequest());
    previewFlowAnswerAll(rig);
    const auto snapshot = rig.snapshot();
    ASSERT_TRUE(snapshot.display);
    // The largest 32-bit unsigned value, which is neither of the monitor ids 10 and 20, so the
    // display shown is not a single monitor.
    EXPECT_EQ(snapshot.display->id(), 4294967295u);
    // The box around both monitors. They stand side by side, so the width is 1280 + 1024 = 2304.
    // The first starts 304 down and is 720 high, ending at 1024, which is also the height of the
    // second.
    EXPECT_EQ(snapshot.display->desktopSize(), (RemotePixelSize{2304, 1024}));
    EXPECT_EQ(snapshot.displays.monitors,
              (std::vector<RemoteMonitor>{{10, {0, 304, {1280, 720}}, 1.0, true},
                                          {20, {1280, 0, {1024, 1024}}, 1.0, false}}));
    EXPECT_EQ(snapshot.displays.selectionAvailability, RemoteFeatureAvailability::available);
    EXPECT_EQ(snapshot.displays.resizeAvailability, RemoteFeatureAvailability::unsupported);
    EXPECT_EQ(rig.experience->previewView()->labelLayer().string.toStdString(),
              "Preview desktop \u00B7 2304 \u00D7 1024 \u00B7 (0, 0)");
}

TEST(PreviewRemoteDesktopExperienceFlow, VirtualDisplaysSetTheMonitorsScaleAndResize) {
    testing::PreviewExperienceRig rig(Scenario::desktop);
    rig.experience->connect(testing::previewTestVirtualDisplaysRequest(
        RemoteVirtualDisplays::Count::two, {1920, 1080}, false, RemoteDisplayScale::hiDPI));
    previewFlowAnswerAll(rig);
    const auto snapshot = rig.snapshot();
    ASSERT_TRUE(snapshot.display);
    EXPECT_EQ(snapshot.display->id(), 0u);
    // Two displays of 1920 by 1080 side by side: 1920 + 1920 = 3840 wide, with the height
    // unchanged. The hiDPI request shows up as a scale of 2.0 on each monitor and does not enlarge
    // the pixel sizes.
    EXPECT_EQ(snapshot.display->desktopSize(), (RemotePixelSize{3840, 1080}));
    EXPECT_EQ(snapshot.displays.monitors, (std::vector<RemoteMonitor>{{10, {0, 0, {1920, 1080}}, 2.0, true},
                                                                      {20, {1920, 0, {1920, 1080}}, 2.0, false}}));
    EXPECT_EQ(snapshot.displays.resizeAvailability, RemoteFeatureAvailability::unsupported);
    EXPECT_EQ(snapshot.audio, RemoteAudioState::playing);
}

TEST(PreviewRemoteDesktopExperienceFlow, VerticalScrollingOnlyRefusesHorizontalWheelSteps) {
    testing::PreviewExperienceRig rig(Scenario::verticalScrollingOnly);
    rig.experience->connect(testing::previewTestRequest());
    previewFlowAnswerAll(rig);
    auto sink = rig.experience->inputSink();
    ASSERT_TRUE(sink);
    // Builds a scroll that differs between calls only in its two distances, so the admission
    // result depends on the axis alone.
    auto wheel = [](double horizontal, double vertical) {
        return RemoteInputEvent::scroll(
            {horizontal, vertical, RemoteScrollUnits::wheelSteps, RemoteScrollMomentumPhase::none}, {100, 100},
            RemoteScrollPhase::changed);
    };
    EXPECT_EQ(sink->send(wheel(0, 2), rig.context()), RemoteInputAdmission::accepted);
    EXPECT_EQ(sink->send(wheel(2, 0), rig.context()), RemoteInputAdmission::unsupportedScroll);
    EXPECT_EQ(rig.snapshot().capabilities.horizontalScrolling, RemoteFeatureAvailability::unsupported);
}

TEST(PreviewRemoteDesktopExperienceFlow, DisconnectEndsTheSessionAndIdleDisconnectPublishesNothing) {
    testing::PreviewExperienceRig rig(Scenario::desktop);
    // Nothing is connected yet, so this disconnect must neither fail nor publish.
    EXPECT_FALSE(testing::previewTestRun(rig.experience->disconnect()));
    EXPECT_TRUE(rig.published.empty());

    const auto first = rig.experience->connect(testing::previewTestRequest());
    previewFlowAnswerAll(rig);
    // The sink and its context are fetched while connected and kept, to show below that a holder
    // of the old sink gets closed as its answer after the session ends.
    auto sink = rig.experience->inputSink();
    const auto context = rig.context();
    // Emptied so that the indices below count from the disconnect: 0 is disconnecting, 1 is
    // disconnected.
    rig.published.clear();
    EXPECT_FALSE(testing::previewTestRun(rig.experience->disconnect()));
    ASSERT_EQ(rig.published.size(), 2u);
    EXPECT_EQ(rig.published[0].phase, Phase::disconnecting);
    EXPECT_EQ(rig.published[1].phase, Phase::disconnected);
    EXPECT_EQ(rig.published[1].connectionID, first);
    EXPECT_EQ(rig.experience->inputSink(), nullptr);
    EXPECT_EQ(sink->send(RemoteInputEvent::move({10, 10}), context), RemoteInputAdmission::closed);
    EXPECT_TRUE(rig.experience->previewView()->desktopLayer().hidden);

    const auto second = rig.experience->connect(testing::previewTestRequest());
    EXPECT_NE(second, first);
}

TEST(PreviewRemoteDesktopExperienceFlow, ApplicationActivityReachesTheSinkAndBackgroundEndsTheSession) {
    testing::PreviewExperienceRig rig(Scenario::desktop);
    rig.experience->connect(testing::previewTestRequest());
    previewFlowAnswerAll(rig);
    auto sink = rig.experience->inputSink();
    const auto context = rig.context();
    // The same sink and context are used across the changes, so the differing results come from
    // the activity alone: inactive refuses the move as notFocused, and active accepts it again.
    EXPECT_FALSE(testing::previewTestRun(rig.experience->setApplicationActivity(RemoteApplicationActivity::inactive)));
    EXPECT_EQ(sink->send(RemoteInputEvent::move({10, 10}), context), RemoteInputAdmission::notFocused);
    EXPECT_FALSE(testing::previewTestRun(rig.experience->setApplicationActivity(RemoteApplicationActivity::active)));
    EXPECT_EQ(sink->send(RemoteInputEvent::move({10, 10}), context), RemoteInputAdmission::accepted);
    EXPECT_FALSE(
        testing::previewTestRun(rig.experience->setApplicationActivity(RemoteApplicationActivity::background)));
    // Unlike inactive, which only holds input back, background ends the session and takes the sink
    // away.
    EXPECT_EQ(rig.snapshot().phase, Phase::disconnected);
    EXPECT_EQ(rig.experience->inputSink(), nullptr);
}

}  // namespace
}  // namespace vantely
