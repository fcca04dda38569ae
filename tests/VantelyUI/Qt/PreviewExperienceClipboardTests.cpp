/*
 * Checks sending, receiving and remote changes of clipboard text in a preview session. Helpers
 * turn refusals into values, and the rig records published snapshots so that each test can tell a
 * silent call from one that changes state. Sent text is handed back by the next read, and it lasts
 * only as long as the connection. A remote change carries no text here: it shows as a higher
 * revision in the snapshot.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "VantelyClient/RemoteApplicationActivity.hpp"
#include "VantelyClient/RemoteClipboardActionError.hpp"
#include "tests/VantelyUI/Qt/PreviewExperienceTesting.hpp"

namespace vantely {
namespace {

using testing::PreviewExperienceRig;
using testing::previewTestRefusal;
using Scenario = RemoteDesktopPreviewScenario;
using ClipboardError = RemoteClipboardActionError;

// What a read returns on a new connection until something has been sent on it.
const std::string previewClipboardInitialText = "Clipboard from the preview computer";

// Gives nullopt when the text was accepted. The operation returned by the send is handed to the
// helper directly, while the plain call in previewReadText needs a lambda around it.
std::optional<RemoteClipboardActionError> previewSendText(PreviewExperienceRig& rig, const std::string& text,
                                                          RemoteConnectionID connection) {
    return previewTestRefusal<RemoteClipboardActionError>(
        rig.experience->sendClipboardText(RemoteClipboardText::create(text), connection));
}

// The text itself is dropped, since only acceptance or refusal matters to the callers.
std::optional<RemoteClipboardActionError> previewReadText(PreviewExperienceRig& rig, RemoteConnectionID connection) {
    return previewTestRefusal<RemoteClipboardActionError>(
        [&] { (void)rig.experience->receivedClipboardText(connection); });
}

TEST(PreviewExperienceClipboard, RefusesInTheOrderOfItsChecks) {
    // The rows fix the order of the checks: connection, then application activity and readiness,
    // then features. A foreign connection on an inactive application gives staleConnection, not
    // notReady; an inactive application in a view only session gives notReady, not unsupported.
    struct Row {
        const char* label;
        Scenario scenario;
        /// How far the session gets: not at all, to the credentials, or
        /// through every answer.
        enum class Reach { none, credentials, answered } reach;
        bool foreignConnection;
        bool inactive;
        RemoteClipboardActionError refusal;
    };
    using enum Row::Reach;
    const Row rows[] = {
        {"before any connection", Scenario::desktop, none, false, false, ClipboardError::staleConnection},
        {"another connection", Scenario::desktop, answered, true, false, ClipboardError::staleConnection},
        {"another connection, before inactivity", Scenario::desktop, answered, true, true,
         ClipboardError::staleConnection},
        {"application inactive", Scenario::desktop, answered, false, true, ClipboardError::notReady},
        {"awaiting credentials", Scenario::desktop, credentials, false, false, ClipboardError::notReady},
        {"waiting for the first frame", Scenario::waitingForFirstFrame, answered, false, false,
         ClipboardError::notReady},
        {"inactive before view only", Scenario::viewOnly, answered, false, true, ClipboardError::notReady},
        {"view only", Scenario::viewOnly, answered, false, false, ClipboardError::unsupported},
        {"ClipboardError::unsupported features", Scenario::unsupportedFeatures, answered, false, false,
         ClipboardError::unsupported},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        PreviewExperienceRig rig(row.scenario);
        // Rows that never connect keep this identifier, which belongs to no session of the rig.
        auto connection = testing::previewTestForeignConnection();
        if (row.reach == credentials) connection = rig.experience->connect(testing::previewTestRequest());
        if (row.reach == answered) connection = rig.connectAndAnswer();
        if (row.foreignConnection) connection = testing::previewTestForeignConnection();
        // Done after the session has reached its stage, so the connection itself is made before
        // the application turns inactive.
        if (row.inactive) {
            ASSERT_EQ(
                testing::previewTestRun(rig.experience->setApplicationActivity(RemoteApplicationActivity::inactive)),
                nullptr);
        }
        const auto before = rig.snapshot();
        rig.takePublished();

        // Both directions must refuse for the same reason, and the snapshot is compared only after
        // the two calls, so neither may leave a trace.
        EXPECT_EQ(previewSendText(rig, "abc", connection), row.refusal);
        EXPECT_EQ(previewReadText(rig, connection), row.refusal);
        testing::expectPreviewUntouched(rig, before);
    }
}

TEST(PreviewExperienceClipboard, EchoesTheTextLastSentUntilTheNextConnection) {
    PreviewExperienceRig rig(Scenario::desktop);
    auto connection = rig.display();
    EXPECT_EQ(rig.experience->receivedClipboardText(connection).text(), previewClipboardInitialText);
    const auto before = rig.snapshot();
    rig.takePublished();

    EXPECT_EQ(previewSendText(rig, "abc", connection), std::nullopt);
    EXPECT_EQ(rig.experience->receivedClipboardText(connection).text(), "abc");
    // A send is not announced: the revision counts remote changes, and the user's own text must
    // not look like one.
    testing::expectPreviewUntouched(rig, before);

    ASSERT_EQ(testing::previewTestRun(rig.experience->disconnect()), nullptr);
    // The new identifier must be kept, because reading with the old one would be refused as stale.
    // "abc" is gone and the initial text is back.
    connection = rig.display();
    EXPECT_EQ(rig.experience->receivedClipboardText(connection).text(), previewClipboardInitialText);
}

TEST(PreviewExperienceClipboard, ARemoteChangeRaisesThePublishedRevisionOnlyWhileDisplaying) {
    PreviewExperienceRig rig(Scenario::desktop);
    rig.experience->announceRemoteClipboardChange();
    EXPECT_TRUE(rig.published.empty()) << "idle";

    rig.experience->connect(testing::previewTestRequest());
    // Connecting publishes by itself, so the list is emptied to leave only what the announcement
    // might add.
    rig.takePublished();
    rig.experience->announceRemoteClipboardChange();
    EXPECT_TRUE(rig.published.empty()) << "awaiting credentials";

    rig.answer();
    const auto before = rig.snapshot();
    ASSERT_TRUE(before.clipboard.canReceive);
    rig.takePublished();
    // Two announcements in a row are not merged. From a revision of 4 the published snapshots
    // would carry 5 and 6, and the final one 6.
    rig.experience->announceRemoteClipboardChange();
    rig.experience->announceRemoteClipboardChange();
    const auto published = rig.takePublished();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].clipboard.revision, before.clipboard.revision + 1);
    EXPECT_EQ(published[1].clipboard.revision, before.clipboard.revision + 2);
    auto expected = before;
    expected.clipboard.revision += 2;
    EXPECT_EQ(rig.snapshot(), expected) << "only the revision changes";
}

TEST(PreviewExperienceClipboard, ARemoteChangeOutsideADisplayedSessionChangesNothing) {
    // These sessions have answered every prompt and still ignore the change: one has no frame yet,
    // one only watches, and one meets a network failure.
    for (const auto scenario : {Scenario::waitingForFirstFrame, Scenario::viewOnly, Scenario::networkFailure}) {
        SCOPED_TRACE(caseName(scenario));
        PreviewExperienceRig rig(scenario);
        rig.connectAndAnswer();
        const auto before = rig.snapshot();
        rig.takePublished();
        rig.experience->announceRemoteClipboardChange();
        testing::expectPreviewUntouched(rig, before);
    }
}

}  // namespace
}  // namespace vantely
