/*
 * Checks switching a preview session's audio off and on. Each test brings a rig to a chosen stage,
 * empties the list of snapshots it has recorded, makes the call and looks at what was published.
 * An accepted switch publishes one snapshot that differs only in its audio state, while a refused
 * one leaves the session as it was.
 */
#include <gtest/gtest.h>

#include <optional>

#include "VantelyClient/RemoteAudioActionError.hpp"
#include "tests/VantelyUI/Qt/PreviewExperienceTesting.hpp"

namespace vantely {
namespace {

using testing::PreviewExperienceRig;
using testing::previewTestRefusal;
using Scenario = RemoteDesktopPreviewScenario;
using AudioError = RemoteAudioActionError;

// Turns a refusal into a value so it can be compared: nullopt means the call was accepted.
std::optional<RemoteAudioActionError> previewSetAudio(PreviewExperienceRig& rig, bool enabled,
                                                      RemoteConnectionID connection) {
    return previewTestRefusal<RemoteAudioActionError>([&] { rig.experience->setAudioEnabled(enabled, connection); });
}

TEST(PreviewExperienceAudio, AHighPerformanceSessionFollowsTheWish) {
    PreviewExperienceRig rig(Scenario::desktop);
    const auto connection = rig.display(testing::previewTestRequest(RemoteDesktopMode::highPerformance));
    ASSERT_EQ(rig.snapshot().audio, RemoteAudioState::playing) << "the request asked for audio";
    auto expected = rig.snapshot();
    // Connecting has published snapshots of its own; without emptying the list the count of one
    // below would include them.
    rig.takePublished();

    EXPECT_EQ(previewSetAudio(rig, false, connection), std::nullopt);
    expected.audio = RemoteAudioState::disabled;
    ASSERT_EQ(rig.published.size(), 1u);
    EXPECT_EQ(rig.published.back(), expected) << "only audio changes";

    EXPECT_EQ(previewSetAudio(rig, true, connection), std::nullopt);
    EXPECT_EQ(rig.snapshot().audio, RemoteAudioState::playing);
}

TEST(PreviewExperienceAudio, RefusesInTheOrderOfItsChecksAndChangesNothing) {
    // Rows that break two rules at once fix the order of the checks. A foreign connection while
    // awaiting credentials gives staleConnection, so the connection is checked before readiness.
    // Standard mode while awaiting credentials gives notReady, so readiness is checked before the
    // mode.
    struct Row {
        const char* label;
        Scenario scenario;
        RemoteDesktopMode mode;
        // False leaves the session awaiting credentials.
        bool answered;
        bool foreignConnection;
        RemoteAudioActionError refusal;
    };
    using enum RemoteDesktopMode;
    const Row rows[] = {
        {"another connection", Scenario::desktop, highPerformance, true, true, AudioError::staleConnection},
        {"another connection, before not connected", Scenario::desktop, highPerformance, false, true,
         AudioError::staleConnection},
        {"awaiting credentials", Scenario::desktop, highPerformance, false, false, AudioError::notReady},
        {"not connected, before standard mode", Scenario::desktop, standard, false, false, AudioError::notReady},
        {"standard mode", Scenario::desktop, standard, true, false, AudioError::unsupported},
        {"AudioError::unsupported features", Scenario::unsupportedFeatures, highPerformance, true, false,
         AudioError::unsupported},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        PreviewExperienceRig rig(row.scenario);
        const auto request = testing::previewTestRequest(row.mode);
        auto connection = row.answered ? rig.connectAndAnswer(request) : rig.experience->connect(request);
        // Swapped in after connecting, so a live session exists and only the identifier passed to
        // the call is wrong.
        if (row.foreignConnection) connection = testing::previewTestForeignConnection();
        const auto before = rig.snapshot();
        rig.takePublished();
        EXPECT_EQ(previewSetAudio(rig, false, connection), row.refusal);
        testing::expectPreviewUntouched(rig, before);
    }
}

}  // namespace
}  // namespace vantely
