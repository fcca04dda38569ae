/*
 * Checks the values that make up a desktop snapshot, mostly through tables that pair inputs with
 * an expected answer. The rows for failures start from one full value and change a single part, so
 * each field's share in equality is tested by itself. Whole snapshots are compared at the end,
 * starting from an idle one in which only a chosen field differs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "VantelyClient/RemoteDesktopSnapshot.hpp"

// The snapshot's small values: which phases are active, the host's session
// issues, connection failures as values and as exceptions, and snapshot
// equality down to an optional text.

namespace vantely {
namespace {

TEST(SnapshotValues, ActivePhasesRunFromConnectingToDisconnecting) {
    struct Row {
        RemoteConnectionPhase phase;
        bool active;
    };
    // A phase counts as active from the first attempt to connect until disconnecting is over.
    // Waiting for the user is included, while idle, disconnected and failed are not.
    const std::vector<Row> rows = {
        {RemoteConnectionPhase::idle, false},
        {RemoteConnectionPhase::connecting, true},
        {RemoteConnectionPhase::awaitingUserResponse, true},
        {RemoteConnectionPhase::authenticating, true},
        {RemoteConnectionPhase::configuring, true},
        {RemoteConnectionPhase::connected, true},
        {RemoteConnectionPhase::disconnecting, true},
        {RemoteConnectionPhase::disconnected, false},
        {RemoteConnectionPhase::failed, false},
    };
    // Ties the table to the enumeration: a phase added later fails here until it gets a row. Only
    // the number is compared, so each phase must be listed once.
    ASSERT_EQ(rows.size(), caseCount<RemoteConnectionPhase>());
    for (const auto& row : rows) EXPECT_EQ(isActive(row.phase), row.active) << row.phase;
}

TEST(SnapshotValues, SessionIssuesCompareCaseAndLimit) {
    struct Row {
        const char* label;
        RemoteSessionIssue a;
        RemoteSessionIssue b;
        bool equal;
    };
    // The limit counts only together with its case. A limit of 0 must still differ from an issue
    // that carries no limit, and limits of 2 and 4 differ although the case is the same.
    const std::vector<Row> rows = {
        {"limits 2 and 4", RemoteSessionIssue::virtualDisplayLimitExceeded(2),
         RemoteSessionIssue::virtualDisplayLimitExceeded(4), false},
        {"limit 2 twice", RemoteSessionIssue::virtualDisplayLimitExceeded(2),
         RemoteSessionIssue::virtualDisplayLimitExceeded(2), true},
        {"invitation expired twice", RemoteSessionIssue::invitationExpired(), RemoteSessionIssue::invitationExpired(),
         true},
        {"expired and ended", RemoteSessionIssue::invitationExpired(), RemoteSessionIssue::temporaryAttemptEnded(),
         false},
        {"limit 0 and no permitted session", RemoteSessionIssue::virtualDisplayLimitExceeded(0),
         RemoteSessionIssue::noPermittedSession(), false},
        {"high performance and session changed", RemoteSessionIssue::highPerformanceUnavailable(),
         RemoteSessionIssue::hostSessionChanged(), false},
    };
    for (const auto& row : rows) EXPECT_EQ(row.a == row.b, row.equal) << row.label;
}

TEST(SnapshotValues, ConnectionFailuresCompareEveryFieldAndPrintOnlyTheKind) {
    // Every optional part is filled in, so that a row can test both another value and the absence
    // of one.
    const RemoteConnectionFailure failure(RemoteConnectionFailureKind::hostBusy, RemoteRecoverySuggestion::retry,
                                          RemoteSessionIssue::virtualDisplayLimitExceeded(2),
                                          RemoteMediaFailureDetails{1, 2, 3});
    struct Row {
        const char* label;
        RemoteConnectionFailure other;
        bool equal;
    };
    // Each row below the first changes one argument and takes the others from the base value. The
    // issue is tried with limit 4 instead of 2 and then without any issue. The media details are
    // tried as 1, 2, 4 instead of 1, 2, 3 and then left out.
    const std::vector<Row> rows = {
        {"the same", failure, true},
        {"another kind",
         {RemoteConnectionFailureKind::deadlineExceeded, RemoteRecoverySuggestion::retry, failure.sessionIssue(),
          failure.mediaDetails()},
         false},
        {"another suggestion",
         {RemoteConnectionFailureKind::hostBusy, RemoteRecoverySuggestion::none, failure.sessionIssue(),
          failure.mediaDetails()},
         false},
        {"another limit",
         {RemoteConnectionFailureKind::hostBusy, RemoteRecoverySuggestion::retry,
          RemoteSessionIssue::virtualDisplayLimitExceeded(4), failure.mediaDetails()},
         false},
        {"no issue",
         {RemoteConnectionFailureKind::hostBusy, RemoteRecoverySuggestion::retry, std::nullopt,
          failure.mediaDetails()},
         false},
        {"another subcode",
         {RemoteConnectionFailureKind::hostBusy, RemoteRecoverySuggestion::retry, failure.sessionIssue(),
          RemoteMediaFailureDetails{1, 2, 4}},
         false},
        {"no media codes",
         {RemoteConnectionFailureKind::hostBusy, RemoteRecoverySuggestion::retry, failure.sessionIssue(),
          std::nullopt},
         false},
    };
    for (const auto& row : rows) EXPECT_EQ(failure == row.other, row.equal) << row.label;

    // Throwing copies the failure into the exception object, so comparing the caught value with
    // the original shows that the suggestion, issue and media details survive. The text from
    // what() is the kind's name alone, without the limit or the media codes.
    try {
        throw failure;
    } catch (const RemoteConnectionFailure& caught) {
        EXPECT_STREQ(caught.what(), "hostBusy");
        EXPECT_EQ(caught, failure);
    }
}

// Builds an idle snapshot with nothing connected, in which the host user's name is the only value
// the caller chooses. The values are matched by position and must follow the order of the
// snapshot's members.
RemoteDesktopSnapshot snapshotForValueTests(std::optional<std::string> hostUserDisplayName) {
    return {
        std::nullopt,
        false,
        std::nullopt,
        std::nullopt,
        RemoteConnectionPhase::idle,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        RemotePresentationState::unavailable,
        std::nullopt,
        RemoteControlAvailability::notReady,
        std::nullopt,
        RemoteDesktopCapabilities{},
        RemoteCursorState{},
        RemoteMediaHealth::unavailable,
        std::nullopt,
        RemoteDisplayManagement{},
        RemoteAudioState::unavailable,
        RemoteFileTransferCapabilities(false, false, false, 0, false, 0, false, false, false),
        RemoteClipboardState{},
        RemoteHostConnectionState{},
        RemoteHostSessionMetadata{},
        std::move(hostUserDisplayName),
        RemoteHostKeyboardState{},
    };
}

TEST(SnapshotValues, AnAbsentAndAnEmptyHostUserNameDiffer) {
    // An optional without a value never equals one that holds a value, even an empty string, so a
    // missing name and a blank one stay distinct.
    EXPECT_NE(snapshotForValueTests(std::nullopt), snapshotForValueTests(std::string()));
    // Guards the line above: if two snapshots built alike were unequal, that inequality would
    // prove nothing about the name.
    EXPECT_EQ(snapshotForValueTests(std::string()), snapshotForValueTests(std::string()));
    auto withFallback = snapshotForValueTests(std::nullopt);
    // Three zero codes are still a value that is present, so this snapshot must differ from one
    // whose mediaFallback is absent.
    withFallback.mediaFallback = RemoteMediaFailureDetails{0, 0, 0};
    EXPECT_NE(withFallback, snapshotForValueTests(std::nullopt));
}

}  // namespace
}  // namespace vantely
