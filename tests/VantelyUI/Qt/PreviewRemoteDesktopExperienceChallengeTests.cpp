/*
 * Checks how the preview experience takes connection requests and answers to its challenges. A rig
 * holds the experience and records what it publishes; the refusal tests take the snapshot first,
 * provoke the error, then compare the state with that snapshot, so a refusal has to leave no
 * trace. Challenges are named by connection and ordinal: credentials are number 1, the session
 * choice of the occupied desktop is number 2. The remaining tests check what a challenge carries,
 * which answers are accepted and what cancelling publishes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VantelyClient/RemoteClientError.hpp"
#include "tests/VantelyUI/Qt/PreviewExperienceTesting.hpp"

namespace vantely {
namespace {

using Scenario = RemoteDesktopPreviewScenario;

// The snapshot is taken and the list cleared once the desktop is showing, so anything the second
// connect publishes stands alone in the list.
TEST(PreviewRemoteDesktopExperienceChallenge, ConnectingWhileConnectedIsRefusedAndPublishesNothing) {
    testing::PreviewExperienceRig rig(Scenario::desktop);
    rig.display();
    const auto before = rig.snapshot();
    rig.published.clear();
    EXPECT_EQ(testing::previewTestRefusal<RemoteClientError>(
                  [&] { rig.experience->connect(testing::previewTestRequest()); }),
              RemoteClientError::alreadyActive);
    testing::expectPreviewUntouched(rig, before);
}

// Each request breaks one rule and is made on a rig that never connected, so a state changed
// before the request was judged would show.
TEST(PreviewRemoteDesktopExperienceChallenge, RequestsTheSessionCannotServeAreRefusedBeforeAnyReset) {
    struct Row {
        std::string name;
        RemoteConnectionRequest request;
        RemoteClientError error;
    };
    // Starts from the default request of the mode, so the session preference is the one thing that
    // can be refused.
    auto withPreference = [](RemoteDesktopMode mode, RemoteSessionPreference preference) {
        auto request = testing::previewTestRequest(mode);
        request.sessionPreference = preference;
        return request;
    };
    // One display, an even size and fixed resolution: nothing but the standard mode stands against
    // this request.
    auto standardWithDisplays = testing::previewTestRequest(
        RemoteDesktopMode::standard,
        RemoteVirtualDisplays(RemoteVirtualDisplays::Count::one, {1920, 1080}, false, RemoteDisplayScale::standard));
    // A session preference that does not fit the mode and a display setup that does not fit have
    // errors of their own.
    const std::vector<Row> rows = {
        {"shared desktop in high performance",
         withPreference(RemoteDesktopMode::highPerformance, RemoteSessionPreference::sharedDesktop),
         RemoteClientError::unsupportedSessionPreference},
        {"virtual desktop in standard mode",
         withPreference(RemoteDesktopMode::standard, RemoteSessionPreference::authenticatedVirtualDesktop),
         RemoteClientError::unsupportedSessionPreference},
        {"virtual displays in standard mode", standardWithDisplays, RemoteClientError::invalidDisplayConfiguration},
        {"an odd virtual display size",
         testing::previewTestVirtualDisplaysRequest(RemoteVirtualDisplays::Count::one, {1279, 720}, false),
         RemoteClientError::invalidDisplayConfiguration},
        {"dynamic resolution on two displays",
         testing::previewTestVirtualDisplaysRequest(RemoteVirtualDisplays::Count::two, {1920, 1080}, true),
         RemoteClientError::invalidDisplayConfiguration},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::PreviewExperienceRig rig(Scenario::desktop);
        const auto before = rig.snapshot();
        EXPECT_EQ(testing::previewTestRefusal<RemoteClientError>([&] { rig.experience->connect(row.request); }),
                  row.error);
        testing::expectPreviewUntouched(rig, before);
    }
}

// The challenge is open as soon as connect returns, and its id is built from the connection id
// that connect returned.
TEST(PreviewRemoteDesktopExperienceChallenge, TheCredentialsChallengeCarriesTheHintAndLimits) {
    testing::PreviewExperienceRig rig(Scenario::desktop);
    const auto connection = rig.experience->connect(testing::previewTestRequest());
    const auto pending = rig.snapshot().pendingChallenge;
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->id, (RemoteChallengeID{connection, 1}));
    EXPECT_EQ(pending->kind, RemoteChallengeKind::accountCredentials({"alex", 63, 63}));
    EXPECT_FALSE(pending->sessionSelectionContext);
}

// The password stays the same in all rows, so the outcome depends on the user name alone.
TEST(PreviewRemoteDesktopExperienceChallenge, UserNamesAreJudgedByTheChallengesLimits) {
    struct Row {
        std::string name;
        std::string username;
        std::optional<RemoteClientError> error;
    };
    // The limit of 63 bytes is inclusive: 63 pass, 64 are refused, and an empty name is refused
    // too.
    const std::vector<Row> rows = {
        {"empty", "", RemoteClientError::invalidCredentials},
        {"63 bytes", std::string(63, 'u'), std::nullopt},
        {"64 bytes", std::string(64, 'u'), RemoteClientError::invalidCredentials},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::PreviewExperienceRig rig(Scenario::desktop);
        rig.experience->connect(testing::previewTestRequest());
        const auto before = rig.snapshot();
        rig.published.clear();
        // The refusal comes back as an optional, so an accepted answer compares equal to a row
        // without an error.
        const auto refusal = testing::previewTestRefusal<RemoteClientError>(rig.experience->respond(
            before.pendingChallenge->id, RemoteChallengeResponse::credentials({row.username, "pw"})));
        EXPECT_EQ(refusal, row.error);
        if (row.error) testing::expectPreviewUntouched(rig, before);
        else EXPECT_EQ(rig.snapshot().presentation, RemotePresentationState::displaying);
    }
}

// Each row prepares a session, names a challenge and answers it. A wrong ordinal or connection, or
// a challenge already answered, gives staleChallenge; the pending id with the wrong kind of answer
// gives unexpectedResponse; the right kind with a choice not offered gives invalidSessionChoice.
TEST(PreviewRemoteDesktopExperienceChallenge, StaleRepeatedAndMismatchedAnswersAreRefused) {
    struct Row {
        std::string name;
        Scenario scenario;
        /// Brings the session to the state the answer meets.
        std::function<void(testing::PreviewExperienceRig&)> prepare;
        /// The challenge named and the answer given.
        std::function<RemoteChallengeID(const RemoteDesktopSnapshot&)> challenge;
        RemoteChallengeResponse response;
        RemoteClientError error;
    };
    // Fits just the rows whose preparation leaves a challenge open, since it dereferences the
    // optional.
    auto pendingID = [](const RemoteDesktopSnapshot& snapshot) { return snapshot.pendingChallenge->id; };
    auto connect = [](testing::PreviewExperienceRig& rig) { rig.experience->connect(testing::previewTestRequest()); };
    // Credentials the limits allow, so a refusal here is about the challenge and not about the
    // name.
    auto credentials = RemoteChallengeResponse::credentials({"user", "pw"});
    const std::vector<Row> rows = {
        {"no challenge before connecting", Scenario::desktop, [](auto&) {},
         [](const auto&) { return RemoteChallengeID{testing::previewTestForeignConnection(), 1}; }, credentials,
         RemoteClientError::staleChallenge},
        {"answered twice", Scenario::desktop,
         [](auto& rig) {
             // The first answer uses up challenge 1 and leads straight to the desktop, so naming 1
             // again is stale.
             rig.experience->connect(testing::previewTestRequest());
             rig.answer();
         },
         [&](const auto& snapshot) { return RemoteChallengeID{*snapshot.connectionID, 1}; }, credentials,
         RemoteClientError::staleChallenge},
        {"another ordinal", Scenario::desktop, connect,
         [](const auto& snapshot) { return RemoteChallengeID{*snapshot.connectionID, 2}; }, credentials,
         RemoteClientError::staleChallenge},
        {"another connection", Scenario::desktop, connect,
         [](const auto&) { return RemoteChallengeID{testing::previewTestForeignConnection(), 1}; }, credentials,
         RemoteClientError::staleChallenge},
        {"a session choice for credentials", Scenario::desktop, connect, pendingID,
         RemoteChallengeResponse::sessionChoice(1), RemoteClientError::unexpectedResponse},
        {"credentials for a session choice", Scenario::sessionSelection,
         [](auto& rig) {
             rig.experience->connect(testing::previewTestRequest());
             rig.answer();
         },
         pendingID, credentials, RemoteClientError::unexpectedResponse},
        {"an unknown session", Scenario::occupiedDesktop,
         [](auto& rig) {
             // The occupied desktop offers the choices 1 and 2, so 3 is the first number beyond
             // them.
             rig.experience->connect(testing::previewTestRequest());
             rig.answer();
         },
         pendingID, RemoteChallengeResponse::sessionChoice(3), RemoteClientError::invalidSessionChoice},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::PreviewExperienceRig rig(row.scenario);
        row.prepare(rig);
        const auto before = rig.snapshot();
        rig.published.clear();
        EXPECT_EQ(testing::previewTestRefusal<RemoteClientError>(
                      rig.experience->respond(row.challenge(before), row.response)),
                  row.error);
        testing::expectPreviewUntouched(rig, before);
    }
}

// Answering the credentials is what opens the session choice; it has ordinal 2 because the
// credentials took 1 on the same connection.
TEST(PreviewRemoteDesktopExperienceChallenge, TheOccupiedDesktopOffersTwoSessionsWithItsContext) {
    testing::PreviewExperienceRig rig(Scenario::occupiedDesktop);
    const auto connection = rig.experience->connect(testing::previewTestRequest());
    rig.answer();
    const auto pending = rig.snapshot().pendingChallenge;
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->id, (RemoteChallengeID{connection, 2}));
    EXPECT_EQ(pending->kind, RemoteChallengeKind::sessionSelection(
                                 {{1, RemoteSessionChoiceKind::createAuthenticatedVirtualDesktop},
                                  {2, RemoteSessionChoiceKind::shareCurrentDesktop}}));
    EXPECT_EQ(pending->sessionSelectionContext, (RemoteSessionSelectionContext{"alex", "sam", true, false}));
}

TEST(PreviewRemoteDesktopExperienceChallenge, CancellingEndsTheAttempt) {
    testing::PreviewExperienceRig rig(Scenario::desktop);
    rig.experience->connect(testing::previewTestRequest());
    // Drops what connect published, so the two snapshots counted below come from the cancel alone.
    rig.published.clear();
    EXPECT_FALSE(testing::previewTestRun(
        rig.experience->respond(rig.snapshot().pendingChallenge->id, RemoteChallengeResponse::cancel())));
    // Fatal, because both entries are read by index. The order matters: disconnecting comes before
    // disconnected, and no failed phase is published.
    ASSERT_EQ(rig.published.size(), 2u);
    EXPECT_EQ(rig.published[0].phase, RemoteConnectionPhase::disconnecting);
    EXPECT_EQ(rig.published[1].phase, RemoteConnectionPhase::disconnected);
}

}  // namespace
}  // namespace vantely
