/*
 * Checks the two scripts a caller advances by hand, media health and cursor, through the snapshots
 * they publish. The first test plays media health to the failure that ends its script, then
 * connects again to see it restart; the second goes once round the cursor shapes and compares
 * snapshot with surface; the last is a table of situations where a step must change nothing. The
 * log is emptied ahead of the steps being checked, so its size tells what they published.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VantelyClient/RemoteConnectionFailure.hpp"
#include "tests/VantelyUI/Qt/PreviewExperienceTesting.hpp"

namespace vantely {
namespace {

using testing::PreviewExperienceRig;
using Scenario = RemoteDesktopPreviewScenario;

TEST(PreviewExperienceScriptedSteps, MediaHealthPlaysItsScriptThenFailsTheSession) {
    PreviewExperienceRig rig(Scenario::mediaHealthChanges);
    // The mode matters: the table in the last test has this same scenario in standard mode, where
    // the step does nothing.
    rig.display(testing::previewTestRequest(RemoteDesktopMode::highPerformance));
    const auto displayed = rig.snapshot();
    ASSERT_EQ(displayed.mediaHealth, RemoteMediaHealth::unknown);
    rig.takePublished();

    const std::vector<RemoteMediaHealth> script{RemoteMediaHealth::progressing, RemoteMediaHealth::quiescent,
                                                RemoteMediaHealth::receivingWithoutOutput,
                                                RemoteMediaHealth::recovering, RemoteMediaHealth::progressing};
    for (const auto health : script) {
        SCOPED_TRACE(caseName(health));
        rig.experience->advanceMediaHealthStep();
        const auto published = rig.takePublished();
        ASSERT_EQ(published.size(), 1u);
        // Each step is compared with the snapshot taken before the script, not with the previous
        // step, so a drift in another field shows up whichever step caused it.
        auto expected = displayed;
        expected.mediaHealth = health;
        EXPECT_EQ(published.back(), expected) << "only the health changes";
    }

    // The sixth call, after the five healths above, ends the session instead of publishing another
    // health.
    rig.experience->advanceMediaHealthStep();
    const auto failed = rig.snapshot();
    EXPECT_EQ(failed.phase, RemoteConnectionPhase::failed);
    EXPECT_EQ(failed.mediaHealth, RemoteMediaHealth::failed);
    ASSERT_TRUE(failed.failure);
    EXPECT_EQ(failed.failure->kind(), RemoteConnectionFailureKind::mediaFailure);
    EXPECT_EQ(failed.failure->recovery(), RemoteRecoverySuggestion::retry);
    // The failed snapshot still names the connection that failed.
    EXPECT_EQ(failed.connectionID, displayed.connectionID);
    rig.takePublished();

    // A seventh call finds the script used up and the session failed: it must neither publish nor
    // alter the failure.
    rig.experience->advanceMediaHealthStep();
    testing::expectPreviewUntouched(rig, failed);

    // A new connection plays the script from its start.
    rig.display(testing::previewTestRequest(RemoteDesktopMode::highPerformance));
    rig.experience->advanceMediaHealthStep();
    EXPECT_EQ(rig.snapshot().mediaHealth, RemoteMediaHealth::progressing);
}

TEST(PreviewExperienceScriptedSteps, TheCursorCyclesThroughTheCatalogsPreviewArtwork) {
    PreviewExperienceRig rig(Scenario::cursorChanges);
    QWidget* view = rig.experience->surface()->platformView();
    view->resize(1280, 720);
    view->show();
    rig.display();
    const auto& surface = *rig.experience->surface();
    ASSERT_EQ(surface.localCursorArtwork(), std::optional<std::string>("previewarrow"));

    struct Step {
        const char* label;
        std::optional<std::string> artwork;
        bool visible;
    };
    const Step steps[] = {
        {"I-beam", "previewibeam", true},
        {"diamond", "previewdiamond", true},
        {"hidden", std::nullopt, false},
        {"arrow", "previewarrow", true},
    };
    // The starting point is the revision of the arrow shown on display. Each step must go beyond
    // the one before it, so even the fourth, which brings the arrow back, counts as a new cursor
    // state.
    auto revision = rig.snapshot().cursor.revision;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        rig.takePublished();
        rig.experience->advanceCursorStep();
        // The log is read in place, not taken, because its entry is compared again below; the next
        // pass clears it.
        ASSERT_EQ(rig.published.size(), 1u);
        EXPECT_EQ(rig.published.back().cursor, surface.cursorState());
        EXPECT_GT(surface.cursorState().revision, revision);
        revision = surface.cursorState().revision;
        EXPECT_EQ(surface.isCursorVisible(), step.visible);
        // For the hidden step only the visibility is checked, so the empty artwork in its row is
        // never compared.
        if (step.visible) {
            EXPECT_EQ(surface.localCursorArtwork(), step.artwork);
        }
        EXPECT_EQ(rig.published.back().cursor.visibility,
                  step.visible ? RemoteCursorVisibility::visible : RemoteCursorVisibility::hidden);
    }
    testing::saveScreenshot(*view, "VantelyUI", "PreviewExperienceCursorArrowAfterFourSteps");
}

TEST(PreviewExperienceScriptedSteps, OutsideTheirScenarioOrSessionTheStepsDoNothing) {
    struct Row {
        std::string label;
        Scenario scenario;
        // Has no effect in the idle rows, which never send a request.
        RemoteDesktopMode mode;
        /// Whether the session is connected and answered first.
        bool answered;
        std::function<void(PreviewRemoteDesktopExperience&)> step;
    };
    const auto cursor = [](PreviewRemoteDesktopExperience& experience) { experience.advanceCursorStep(); };
    const auto media = [](PreviewRemoteDesktopExperience& experience) { experience.advanceMediaHealthStep(); };
    using enum RemoteDesktopMode;
    const std::vector<Row> rows = {
        {"cursor, another scenario", Scenario::desktop, standard, true, cursor},
        {"cursor, idle", Scenario::cursorChanges, standard, false, cursor},
        {"cursor, composited", Scenario::compositedCursor, standard, true, cursor},
        {"media, another scenario", Scenario::desktop, highPerformance, true, media},
        {"media, standard mode", Scenario::mediaHealthChanges, standard, true, media},
        {"media, idle", Scenario::mediaHealthChanges, highPerformance, false, media},
        {"media, multiple displays", Scenario::multipleDisplays, highPerformance, true, media},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh rig for each row, gone at the end of the pass before the next one installs the
        // main actor again.
        PreviewExperienceRig rig(row.scenario);
        // `connectAndAnswer` is used instead of `display` so that a row does not also assert that
        // its scenario reaches a displayed desktop.
        if (row.answered) rig.connectAndAnswer(testing::previewTestRequest(row.mode));
        const auto before = rig.snapshot();
        // Read from the surface itself, so a change of artwork is noticed even when no snapshot
        // was published for it.
        const auto artwork = rig.experience->surface()->localCursorArtwork();
        rig.takePublished();
        row.step(*rig.experience);
        testing::expectPreviewUntouched(rig, before);
        EXPECT_EQ(rig.experience->surface()->localCursorArtwork(), artwork);
    }
}

}  // namespace
}  // namespace vantely
