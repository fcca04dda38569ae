/*
 * Checks choosing and resizing the displays of a preview session. A change must name the context
 * it was made for: connection, display and generation. When accepted, it passes through a snapshot
 * that waits for the first frame, then shows the new display under the next generation with a new
 * input sink. Most tests note the snapshot, empty the rig's record of published ones, make a call,
 * and compare either the refusal and an untouched session or the exact new state. The resize tests
 * connect with virtual displays, since the host's own monitors cannot be resized.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VantelyClient/RemoteClientError.hpp"
#include "VantelyClient/RemoteDisplayActionError.hpp"
#include "VantelyClient/RemoteInputEvent.hpp"
#include "VantelyClient/RemoteKey.hpp"
#include "tests/VantelyUI/Qt/PreviewExperienceTesting.hpp"

namespace vantely {
namespace {

using testing::PreviewExperienceRig;
using testing::previewTestRefusal;
using Scenario = RemoteDesktopPreviewScenario;
using DisplayError = RemoteDisplayActionError;

// The display identifier a context carries while all monitors are shown together, as they are when
// a session starts.
constexpr std::uint32_t previewDisplaysAll = PreviewRemoteDesktopExperience::allDisplaysID;

// Gives nullopt when the selection was accepted, otherwise the reason it was refused.
std::optional<RemoteDisplayActionError> previewSelect(PreviewExperienceRig& rig, RemoteDisplaySelection selection,
                                                      RemoteInputContext context) {
    return previewTestRefusal<RemoteDisplayActionError>(rig.experience->selectDisplay(selection, context));
}

// Without a scale, nullopt is passed on, which asks for each monitor's present scale to be kept.
std::optional<RemoteDisplayActionError> previewResize(PreviewExperienceRig& rig, RemotePixelSize size,
                                                      RemoteInputContext context,
                                                      std::optional<RemoteDisplayScale> scale = std::nullopt) {
    return previewTestRefusal<RemoteDisplayActionError>(rig.experience->resizeDisplay(size, scale, context));
}

TEST(PreviewExperienceDisplays, SelectingMonitor20ShowsItsBoundsThroughATransitionWithAnUnfocusedSink) {
    PreviewExperienceRig rig(Scenario::multipleDisplays);
    const auto connection = rig.display();
    // Kept from before the change, because the later checks measure the new generation against it.
    const auto before = rig.context();
    ASSERT_EQ(before.displayID, previewDisplaysAll);
    rig.takePublished();

    EXPECT_EQ(previewSelect(rig, RemoteDisplaySelection::monitor(20), before), std::nullopt);

    // One selection publishes exactly two snapshots: the wait for the new display, then the new
    // display itself.
    const auto published = rig.takePublished();
    ASSERT_EQ(published.size(), 2u);
    const auto& waiting = published[0];
    EXPECT_EQ(waiting.presentation, RemotePresentationState::waitingForFirstFrame);
    EXPECT_EQ(waiting.control, RemoteControlAvailability::notReady);
    ASSERT_TRUE(waiting.display);
    EXPECT_EQ(waiting.display->id(), previewDisplaysAll) << "the old display waits for the new one";
    EXPECT_TRUE(waiting.displays.isChanging);
    // The selection already names the new monitor while the display is still the old one. Code
    // that reads the selection during a transition must not take it for what is on screen.
    EXPECT_EQ(waiting.displays.selection, RemoteDisplaySelection::monitor(20));

    const auto& shown = published[1];
    EXPECT_EQ(shown.phase, RemoteConnectionPhase::connected);
    EXPECT_EQ(shown.presentation, RemotePresentationState::displaying);
    EXPECT_EQ(shown.control, RemoteControlAvailability::available);
    EXPECT_FALSE(shown.displays.isChanging);
    EXPECT_EQ(shown.displays.selectionAvailability, RemoteFeatureAvailability::available);
    EXPECT_EQ(shown.displays.monitors, rig.snapshot().displays.monitors);
    EXPECT_EQ(shown.displays.monitors.size(), 2u);
    ASSERT_TRUE(shown.display);
    EXPECT_EQ(shown.display->id(), 20u);
    // Each accepted change takes one generation, which is what makes contexts from before it
    // recognisable as stale.
    EXPECT_EQ(shown.display->generation(), before.displayGeneration + 1);
    // The desktop keeps its full extent: monitor 20 starts at x 1280 and is 1024 wide, so 1280 +
    // 1024 = 2304. Only the visible region and the encoded size shrink to the one monitor.
    EXPECT_EQ(shown.display->desktopSize(), (RemotePixelSize{2304, 1024}));
    EXPECT_EQ(shown.display->visibleRegion(), (RemotePixelRegion{1280, 0, {1024, 1024}}));
    EXPECT_EQ(shown.display->encodedSize(), (RemotePixelSize{1024, 1024}));
    EXPECT_EQ(rig.experience->previewView()->labelLayer().string.toStdString(),
              "Preview desktop · 1024 × 1024 · (1280, 0)");

    // The new sink serves the new display and waits for the user to click in.
    const auto sink = rig.experience->inputSink();
    ASSERT_TRUE(sink);
    // Built by hand rather than read from the rig, so the comparison below checks all three parts
    // of the context.
    const RemoteInputContext now{connection, 20, before.displayGeneration + 1};
    EXPECT_EQ(rig.context(), now);
    const auto press = RemoteInputEvent::key(RemoteKey::ascii('a'), true);
    // Focus does not carry over from the old sink. The same key press is refused first and
    // accepted once the new sink has been given focus.
    EXPECT_EQ(sink->send(press, now), RemoteInputAdmission::notFocused);
    EXPECT_EQ(sink->setFocused(true, now), RemoteInputAdmission::accepted);
    EXPECT_EQ(sink->send(press, now), RemoteInputAdmission::accepted);
}

TEST(PreviewExperienceDisplays, TheSelectionInForcePublishesNothingAndKeepsTheGeneration) {
    struct Row {
        const char* label;
        // Absent where the row keeps the selection a session starts with.
        std::optional<RemoteDisplaySelection> first;
        RemoteDisplaySelection again;
    };
    const Row rows[] = {
        {"all, as at the start", std::nullopt, RemoteDisplaySelection::all()},
        {"monitor 20 twice", RemoteDisplaySelection::monitor(20), RemoteDisplaySelection::monitor(20)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        PreviewExperienceRig rig(Scenario::multipleDisplays);
        rig.display();
        if (row.first) {
            ASSERT_EQ(previewSelect(rig, *row.first, rig.context()), std::nullopt);
        }
        // Taken after the first selection, so the comparison covers only the repeated one.
        const auto before = rig.snapshot();
        rig.takePublished();

        EXPECT_EQ(previewSelect(rig, row.again, rig.context()), std::nullopt);
        testing::expectPreviewUntouched(rig, before);

        // The next real change takes the very next generation.
        const auto other = row.first ? RemoteDisplaySelection::all() : RemoteDisplaySelection::monitor(10);
        ASSERT_EQ(previewSelect(rig, other, rig.context()), std::nullopt);
        // Shows that the repeated selection used up no generation. If before is at 2, this change
        // must land on 3; a silently spent generation would give 4.
        EXPECT_EQ(rig.context().displayGeneration, before.display->generation() + 1);
    }
}

TEST(PreviewExperienceDisplays, RefusalsChangeNothing) {
    struct Row {
        std::string label;
        Scenario scenario;
        /// Spoils the current context.
        RemoteInputContext (*context)(RemoteInputContext current);
        RemoteDisplaySelection selection;
        // Context is judged before the selection, so the stale rows report staleContext although
        // monitor 20 exists. With a current context, an unknown monitor is invalidSelection where
        // several displays can be chosen, and unsupported where there is no choice to make.
        RemoteDisplayActionError selectRefusal;
        // Differs from the selection's refusal in the unknown monitor rows: resizing takes no
        // selection, so with a current context all that counts is that this session offers no
        // resize.
        RemoteDisplayActionError resizeRefusal;
    };
    // Leaves the context current. Like the others in the table it captures nothing, which is what
    // lets it convert to the function pointer in Row.
    const auto same = [](RemoteInputContext current) { return current; };
    const std::vector<Row> rows = {
        {"another connection", Scenario::multipleDisplays,
         [](RemoteInputContext current) {
             current.connectionID = testing::previewTestForeignConnection();
             return current;
         },
         RemoteDisplaySelection::monitor(20), DisplayError::staleContext, DisplayError::staleContext},
        {"another display", Scenario::multipleDisplays,
         [](RemoteInputContext current) {
             // Monitor 10 exists, but the session is showing all displays, so the identifier must
             // match the one shown and not merely a known one.
             current.displayID = 10;
             return current;
         },
         RemoteDisplaySelection::monitor(20), DisplayError::staleContext, DisplayError::staleContext},
        {"an older generation", Scenario::multipleDisplays,
         [](RemoteInputContext current) {
             --current.displayGeneration;
             return current;
         },
         RemoteDisplaySelection::monitor(20), DisplayError::staleContext, DisplayError::staleContext},
        {"a newer generation", Scenario::multipleDisplays,
         [](RemoteInputContext current) {
             // A generation from the future is refused as well: the check is for equality, not for
             // being recent enough.
             ++current.displayGeneration;
             return current;
         },
         RemoteDisplaySelection::monitor(20), DisplayError::staleContext, DisplayError::staleContext},
        {"an unknown monitor", Scenario::multipleDisplays, same, RemoteDisplaySelection::monitor(30),
         DisplayError::invalidSelection, DisplayError::unsupported},
        {"monitor 0", Scenario::multipleDisplays, same, RemoteDisplaySelection::monitor(0),
         DisplayError::invalidSelection, DisplayError::unsupported},
        {"a single display", Scenario::desktop, same, RemoteDisplaySelection::monitor(10), DisplayError::unsupported,
         DisplayError::unsupported},
        {"waiting for the first frame", Scenario::waitingForFirstFrame, same, RemoteDisplaySelection::all(),
         DisplayError::unsupported, DisplayError::unsupported},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        PreviewExperienceRig rig(row.scenario);
        rig.connectAndAnswer();
        const auto before = rig.snapshot();
        // Derived from the context of the running session, so a row spoils exactly one part and
        // the rest stays right.
        const auto context = row.context(rig.context());
        rig.takePublished();
        EXPECT_EQ(previewSelect(rig, row.selection, context), row.selectRefusal);
        // 1920 by 1080 is a size that later tests see accepted, so the refusal cannot come from
        // the size.
        EXPECT_EQ(previewResize(rig, {1920, 1080}, context), row.resizeRefusal);
        EXPECT_EQ(previewResize(rig, {1920, 1080}, context, RemoteDisplayScale::hiDPI), row.resizeRefusal);
        testing::expectPreviewUntouched(rig, before);
    }
}

TEST(PreviewExperienceDisplays, NothingToChangeBeforeAConnectionOrAfterItsEnd) {
    PreviewExperienceRig rig(Scenario::multipleDisplays);
    // Belongs to no session. The answer is still notReady and not staleContext, so readiness is
    // judged before the context.
    const RemoteInputContext guess{testing::previewTestForeignConnection(), previewDisplaysAll, 1};
    EXPECT_EQ(previewSelect(rig, RemoteDisplaySelection::monitor(20), guess), DisplayError::notReady);
    const auto awaiting = rig.experience->connect(testing::previewTestRequest());
    // The connection is the right one this time, but the session is still awaiting credentials and
    // has no display to change.
    EXPECT_EQ(previewSelect(rig, RemoteDisplaySelection::monitor(20), {awaiting, previewDisplaysAll, 1}),
              DisplayError::notReady);
    ASSERT_EQ(testing::previewTestRun(rig.experience->disconnect()), nullptr);

    rig.display();
    // This context was current until the disconnect, so the refusals below come from the ended
    // session alone.
    const auto last = rig.context();
    ASSERT_EQ(testing::previewTestRun(rig.experience->disconnect()), nullptr);
    const auto before = rig.snapshot();
    rig.takePublished();
    EXPECT_EQ(previewSelect(rig, RemoteDisplaySelection::monitor(20), last), DisplayError::notReady);
    EXPECT_EQ(previewResize(rig, {1920, 1080}, last), DisplayError::notReady);
    testing::expectPreviewUntouched(rig, before);
}

TEST(PreviewExperienceDisplays, TheContextOfTheDisplayBeforeATransitionIsStale) {
    PreviewExperienceRig rig(Scenario::multipleDisplays);
    rig.display();
    const auto old = rig.context();
    ASSERT_EQ(previewSelect(rig, RemoteDisplaySelection::monitor(20), old), std::nullopt);
    const auto before = rig.snapshot();
    rig.takePublished();

    EXPECT_EQ(previewSelect(rig, RemoteDisplaySelection::monitor(10), old), DisplayError::staleContext);
    // A mixed context, with the new display's identifier and the old generation. Matching the
    // display is not enough when the generation lags behind.
    EXPECT_EQ(previewSelect(rig, RemoteDisplaySelection::all(), {old.connectionID, 20, old.displayGeneration}),
              DisplayError::staleContext);
    testing::expectPreviewUntouched(rig, before);
}

TEST(PreviewExperienceDisplays, APendingTransitionRefusesTheNextChangeAsBusy) {
    // In this scenario the transition stays under way after selectDisplay returns, where the
    // multiple displays scenario finishes it within the call.
    PreviewExperienceRig rig(Scenario::displayTransition);
    rig.display();
    const auto context = rig.context();
    ASSERT_EQ(previewSelect(rig, RemoteDisplaySelection::monitor(20), context), std::nullopt);
    const auto pending = rig.snapshot();
    EXPECT_EQ(pending.presentation, RemotePresentationState::waitingForFirstFrame);
    EXPECT_EQ(pending.control, RemoteControlAvailability::notReady);
    EXPECT_TRUE(pending.displays.isChanging);
    // The display is still the old one, and so is its generation, which is why the context taken
    // before the selection remains valid below.
    EXPECT_EQ(pending.display->id(), previewDisplaysAll);
    // No sink exists during the wait, so input cannot reach a display that is about to be
    // replaced.
    EXPECT_FALSE(rig.experience->inputSink());
    rig.takePublished();

    // The old display is still the one shown, so its context is current.
    EXPECT_EQ(previewSelect(rig, RemoteDisplaySelection::monitor(10), context), DisplayError::busy);
    // Going back to the display still on screen is refused too; a pending change cannot be
    // cancelled by selecting the old one.
    EXPECT_EQ(previewSelect(rig, RemoteDisplaySelection::all(), context), DisplayError::busy);
    testing::expectPreviewUntouched(rig, pending);

    // A new connection starts over with no transition under way.
    ASSERT_EQ(testing::previewTestRun(rig.experience->disconnect()), nullptr);
    rig.display();
    EXPECT_FALSE(rig.snapshot().displays.isChanging);
    EXPECT_EQ(rig.snapshot().displays.selection, RemoteDisplaySelection::all());
    EXPECT_EQ(previewSelect(rig, RemoteDisplaySelection::monitor(20), rig.context()), std::nullopt);
}

TEST(PreviewExperienceDisplays, SizesOutsideTheVirtualDisplayRulesAreInvalid) {
    // Each of the first six spoils one side only: an odd width, an odd height, a width under 640,
    // a height under 480, a width over 3840 and a height over 2160. The last two cover zero and a
    // negative width.
    const RemotePixelSize sizes[] = {{1279, 720},  {1280, 721},  {638, 480}, {640, 478},
                                     {3842, 2160}, {3840, 2162}, {0, 0},     {-1280, 720}};
    PreviewExperienceRig rig(Scenario::desktop);
    // One virtual display with dynamic resolution, the setup in which a resize is offered;
    // otherwise the answer would be unsupported and the size would not be what is tested.
    rig.display(testing::previewTestVirtualDisplaysRequest(RemoteVirtualDisplays::Count::one, {1280, 720}, true));
    ASSERT_EQ(rig.snapshot().displays.resizeAvailability, RemoteFeatureAvailability::available);
    const auto before = rig.snapshot();
    rig.takePublished();
    for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
        EXPECT_EQ(previewResize(rig, size, rig.context()), DisplayError::invalidSize);
        // Giving a scale does not loosen the size rules.
        EXPECT_EQ(previewResize(rig, size, rig.context(), RemoteDisplayScale::hiDPI), DisplayError::invalidSize);
    }
    testing::expectPreviewUntouched(rig, before);
    // The smallest size that passes. The generation is one above the start, so the sixteen refused
    // calls before it spent none.
    EXPECT_EQ(previewResize(rig, {640, 480}, rig.context()), std::nullopt);
    EXPECT_EQ(rig.context().displayGeneration, before.display->generation() + 1);
}

// Dynamic resolution comes with one display only, so two virtual monitors
// are laid side by side at connect and never offered a resize.
TEST(PreviewExperienceDisplays, TwoVirtualMonitorsStandSideBySideAndAreNeverResizable) {
    {
        // Two displays together with dynamic resolution are turned down while connecting, with a
        // client error and not a display action error.
        PreviewExperienceRig refused(Scenario::multipleDisplays);
        EXPECT_EQ(previewTestRefusal<RemoteClientError>([&] {
                      refused.display(testing::previewTestVirtualDisplaysRequest(RemoteVirtualDisplays::Count::two,
                                                                                {1920, 1080}, true));
                  }),
                  RemoteClientError::invalidDisplayConfiguration);
    }

    PreviewExperienceRig rig(Scenario::multipleDisplays);
    rig.display(testing::previewTestVirtualDisplaysRequest(RemoteVirtualDisplays::Count::two, {1920, 1080}, false));
    const auto before = rig.snapshot();
    // The second monitor starts where the first ends, at x = 1920, and the desktop is therefore
    // 1920 + 1920 = 3840 wide and 1080 high.
    EXPECT_EQ(before.displays.monitors, (std::vector<RemoteMonitor>{{10, {0, 0, {1920, 1080}}, 1.0, true},
                                                                    {20, {1920, 0, {1920, 1080}}, 1.0, false}}));
    ASSERT_TRUE(before.display);
    EXPECT_EQ(before.display->desktopSize(), (RemotePixelSize{3840, 1080}));
    EXPECT_EQ(before.displays.resizeAvailability, RemoteFeatureAvailability::unsupported);
    // The context is current and the size is even and within the limits, so only the missing
    // dynamic resolution can be the reason.
    EXPECT_EQ(previewResize(rig, {2560, 1440}, rig.context()), RemoteDisplayActionError::unsupported);
}

TEST(PreviewExperienceDisplays, ASelectedMonitorStaysSelectedThroughAResize) {
    PreviewExperienceRig rig(Scenario::desktop);
    rig.display(testing::previewTestVirtualDisplaysRequest(RemoteVirtualDisplays::Count::one, {1280, 720}, true));
    ASSERT_EQ(previewSelect(rig, RemoteDisplaySelection::monitor(10), rig.context()), std::nullopt);
    // The context is read again because the selection above has moved the generation on; the
    // earlier one would be stale.
    ASSERT_EQ(previewResize(rig, {1920, 1080}, rig.context()), std::nullopt);
    const auto after = rig.snapshot();
    EXPECT_EQ(after.displays.selection, RemoteDisplaySelection::monitor(10));
    // Stays on monitor 10 and does not fall back to the identifier for all displays, even though
    // with one monitor both cover the same pixels.
    EXPECT_EQ(after.display->id(), 10u);
    EXPECT_EQ(after.display->visibleRegion(), (RemotePixelRegion{0, 0, {1920, 1080}}));
    // The resize is complete, so a sink is available again for the resized display.
    EXPECT_TRUE(rig.experience->inputSink());
}

TEST(PreviewExperienceDisplays, AResizeSetsTheScaleItIsGivenAndOtherwiseKeepsEachMonitors) {
    struct Row {
        const char* label;
        std::optional<RemoteDisplayScale> scale;
        // The scale factor expected afterwards. A hiDPI request shows as 2.0 and a standard one as
        // 1.0.
        double monitorScale;
    };
    const Row rows[] = {
        {"no scale keeps hiDPI", std::nullopt, 2.0},
        {"standard", RemoteDisplayScale::standard, 1.0},
        {"hiDPI", RemoteDisplayScale::hiDPI, 2.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        PreviewExperienceRig rig(Scenario::desktop);
        rig.display(testing::previewTestVirtualDisplaysRequest(RemoteVirtualDisplays::Count::one, {1280, 720}, true,
                                                               RemoteDisplayScale::hiDPI));
        // Confirms the starting scale; without it the row that keeps hiDPI would prove nothing.
        ASSERT_EQ(rig.snapshot().displays.monitors.at(0).scale, 2.0);
        EXPECT_EQ(previewResize(rig, {1920, 1080}, rig.context(), row.scale), std::nullopt);
        // The scale leaves the pixel bounds alone: 1920 by 1080 is expected at 1.0 and at 2.0
        // alike.
        EXPECT_EQ(rig.snapshot().displays.monitors,
                  (std::vector<RemoteMonitor>{{10, {0, 0, {1920, 1080}}, row.monitorScale, true}}));
    }
    // The two-argument form is the scale-keeping one.
    PreviewExperienceRig rig(Scenario::desktop);
    rig.display(testing::previewTestVirtualDisplaysRequest(RemoteVirtualDisplays::Count::one, {1280, 720}, true,
                                                           RemoteDisplayScale::hiDPI));
    // Called directly, since previewResize goes through the form with a scale argument even when
    // that is nullopt.
    EXPECT_EQ(testing::previewTestRefusal<RemoteDisplayActionError>(
                  rig.experience->resizeDisplay(RemotePixelSize{1920, 1080}, rig.context())),
              std::nullopt);
    EXPECT_EQ(rig.snapshot().displays.monitors.at(0).scale, 2.0);
}

TEST(PreviewExperienceDisplays, ResizingWithoutDynamicResolutionIsUnsupported) {
    struct Row {
        const char* label;
        // What the session connects with. Both kinds lack dynamic resolution: one uses the host's
        // monitors, the other two virtual displays of a fixed size.
        RemoteConnectionRequest request;
    };
    const Row rows[] = {
        {"the host's own monitors", testing::previewTestRequest()},
        {"fixed virtual displays",
         testing::previewTestVirtualDisplaysRequest(RemoteVirtualDisplays::Count::two, {1920, 1080}, false)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        PreviewExperienceRig rig(Scenario::multipleDisplays);
        rig.display(row.request);
        const auto before = rig.snapshot();
        rig.takePublished();
        // Refused both with and without a scale, so a change of scale alone cannot slip through
        // where the size is fixed.
        EXPECT_EQ(previewResize(rig, {2560, 1440}, rig.context()), DisplayError::unsupported);
        EXPECT_EQ(previewResize(rig, {2560, 1440}, rig.context(), RemoteDisplayScale::standard),
                  DisplayError::unsupported);
        testing::expectPreviewUntouched(rig, before);
    }
}

}  // namespace
}  // namespace vantely
