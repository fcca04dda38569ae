/*
 * Checks the value semantics of the link state types: which request a share state or runtime event
 * reports, what a new snapshot contains, and when two values are equal. Small builders at file
 * scope produce the summaries and snapshots, so that rows differ just in the part under test.
 * Sample identifiers are built from small numbers, and different numbers stand for different
 * roles, which lets a mixed-up identifier show as a mismatch. The tests share nothing but constant
 * data and can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkCore/LinkRuntimeEvent.hpp"
#include "VantelyLinkCore/LinkSnapshot.hpp"
#include "tests/VantelyLinkCore/LinkValueSamples.hpp"

namespace vantely {
namespace {

using testing::linkSampleID;
using testing::linkSampleIdentity;

// One fixed time point for all summaries here, so that a date never makes two of them differ.
const LinkDate linkValueDate{std::chrono::seconds(1'800'000'000)};

// The request is sample 1 on every call, so two separately built summaries compare equal and the
// expected request ID can be written out in the tables.
TemporaryShareSummary linkValueShareSummary() {
    return TemporaryShareSummary{linkSampleID(1), linkValueDate, LinkRoute::localNetwork};
}

// An empty requestID marks a state that belongs to no request.
struct ShareStateRequestRow {
    std::string label;
    TemporaryShareState state;
    std::optional<UUID> requestID;
};

TEST(TemporaryShareStateTest, NamesTheRequestOfEveryCaseThatHasOne) {
    // Request and session get different samples, 2 and 3. If requestID() returned the session for
    // an active share, the row expecting 2 would fail.
    const TemporarySessionSummary session{linkSampleID(2), linkSampleID(3), linkValueDate, LinkRoute::relay};
    // Preparing carries a bare identifier, while the next three cases carry a summary, so
    // requestID() must look inside the summary to find sample 1. The empty braces in the last row
    // also pin that a default-constructed state is idle.
    const std::vector<ShareStateRequestRow> rows{
        {"preparing", {TemporaryShareState::Preparing{linkSampleID(4)}}, linkSampleID(4)},
        {"inviting", {TemporaryShareState::Inviting{linkValueShareSummary()}}, linkSampleID(1)},
        {"connecting", {TemporaryShareState::Connecting{linkValueShareSummary()}}, linkSampleID(1)},
        {"waiting for consent", {TemporaryShareState::WaitingForConsent{linkValueShareSummary()}}, linkSampleID(1)},
        {"active gives the request, not the session", {TemporaryShareState::Active{session}}, linkSampleID(2)},
        {"failed", {TemporaryShareState::Failed{LinkProblem::operationFailed}}, std::nullopt},
        {"idle", {}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.state.requestID(), row.requestID);
    }
}

TEST(LinkSnapshotTest, StartsFromItsInitialValuesAroundTheGivenCapabilitiesAndFlags) {
    const LinkRuntimeCapabilities capabilities{true, false, true, false, std::nullopt};
    const LinkFeatureFlags flags{true};
    // Capabilities and flags are the two inputs of a snapshot; the checks below expect fixed
    // starting values for the rest and these two handed back unchanged.
    const LinkSnapshot snapshot(capabilities, flags);

    EXPECT_EQ(snapshot.identity, std::nullopt);
    EXPECT_FALSE(snapshot.isSettingUp);
    EXPECT_EQ(snapshot.nativeService, NativeScreenSharingStatus::unchecked);
    EXPECT_EQ(snapshot.temporaryShare, TemporaryShareState{TemporaryShareState::Idle{}});
    EXPECT_EQ(snapshot.persistentAccess, PersistentAccessState{PersistentAccessState::Disabled{}});
    // Cleanup starts as complete, not pending: a new snapshot has nothing left to clean up.
    EXPECT_EQ(snapshot.cleanup, LinkCleanupState::complete);
    EXPECT_EQ(snapshot.problem, std::nullopt);
    EXPECT_EQ(snapshot.capabilities(), capabilities);
    EXPECT_EQ(snapshot.flags(), flags);
}

struct SnapshotDifferenceRow {
    std::string label;
    LinkSnapshot left;
    LinkSnapshot right;
    bool equal;
};

// Builds a snapshot from fixed capabilities and flags. The three arguments are the sole source of
// difference between two results, and leaving out the last two gives no sharing problem and a
// complete cleanup.
LinkSnapshot linkValueSnapshotWith(std::optional<LinkDeviceIdentity> identity,
                                   std::optional<LinkProblem> sharingProblem = std::nullopt,
                                   LinkCleanupState cleanup = LinkCleanupState::complete) {
    LinkSnapshot snapshot(LinkRuntimeCapabilities{false, true, false, false, sharingProblem}, LinkFeatureFlags{});
    // The parameter is this function's own copy, so moving from it leaves the caller's identity
    // usable for the following rows.
    snapshot.identity = std::move(identity);
    snapshot.cleanup = cleanup;
    return snapshot;
}

TEST(LinkSnapshotTest, EqualityCoversEveryField) {
    const auto identity = linkSampleIdentity(7, "AA");
    // Each unequal pair changes one thing from the baseline. The public key row reuses the id and
    // fingerprint of the baseline identity, so an equality that compared just those two would
    // wrongly report a match. The sharing problem row reaches a value nested in the capabilities.
    const std::vector<SnapshotDifferenceRow> rows{
        {"same identity", linkValueSnapshotWith(identity), linkValueSnapshotWith(identity), true},
        {"no identity on either side", linkValueSnapshotWith(std::nullopt), linkValueSnapshotWith(std::nullopt), true},
        {"identity only on one side", linkValueSnapshotWith(identity), linkValueSnapshotWith(std::nullopt), false},
        {"fingerprint only", linkValueSnapshotWith(identity), linkValueSnapshotWith(linkSampleIdentity(7, "AB")),
         false},
        {"public key only", linkValueSnapshotWith(identity),
         linkValueSnapshotWith(LinkDeviceIdentity{identity.id, Bytes(65, 8), identity.fingerprint}), false},
        {"sharing problem only", linkValueSnapshotWith(identity),
         linkValueSnapshotWith(identity, LinkProblem::nativeGuestSystemUnsupported), false},
        {"cleanup only", linkValueSnapshotWith(identity),
         linkValueSnapshotWith(identity, std::nullopt, LinkCleanupState::pending), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.left == row.right, row.equal);
    }
}

// Holds the finished result of a comparison, because the rows compare values of two different
// types, PersistentAccessState and TemporaryShareState.
struct LinkValueEqualityRow {
    std::string label;
    bool equal;
};

TEST(LinkStateValueTest, CasesDifferByCaseAndByPayload) {
    using Persistent = PersistentAccessState;
    using Share = TemporaryShareState;
    // The pairs cover both ways to differ: the same case with another payload, such as Enabled in
    // two modes, and another case with the same payload, such as Inviting and Connecting around
    // equal summaries. Comparing payloads alone would make the latter equal.
    const std::vector<LinkValueEqualityRow> rows{
        {"enabled in the two modes", Persistent{Persistent::Enabled{PersistentAccessMode::afterLogin}} ==
                                         Persistent{Persistent::Enabled{PersistentAccessMode::loginWindow}}},
        {"enabled and enabling in one mode", Persistent{Persistent::Enabled{PersistentAccessMode::afterLogin}} ==
                                                 Persistent{Persistent::Enabling{PersistentAccessMode::afterLogin}}},
        {"failed for two problems", Persistent{Persistent::Failed{LinkProblem::operationFailed}} ==
                                        Persistent{Persistent::Failed{LinkProblem::identityUnavailable}}},
        {"inviting and connecting with one summary",
         Share{Share::Inviting{linkValueShareSummary()}} == Share{Share::Connecting{linkValueShareSummary()}}},
        {"failed and idle share", Share{Share::Failed{LinkProblem::operationFailed}} == Share{}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_FALSE(row.equal);
    }
    // The counterpart to the loop: without a pair that must match, an equality that returned false
    // for everything would pass.
    EXPECT_EQ(Persistent{Persistent::Enabled{PersistentAccessMode::loginWindow}},
              Persistent{Persistent::Enabled{PersistentAccessMode::loginWindow}});
}

struct LinkValueEventRow {
    std::string label;
    LinkRuntimeEvent event;
};

TEST(LinkRuntimeEventTest, EveryCaseNamesItsRequest) {
    using namespace std::chrono_literals;
    // One request goes into every event, so the loop can compare with a single value.
    // GuestConnected also carries sample 7, which requestID() must not return in place of sample
    // 6.
    const auto request = linkSampleID(6);
    const std::vector<LinkValueEventRow> rows{
        {"guest claimed", {LinkRuntimeEvent::GuestClaimed{request}}},
        {"guest waiting", {LinkRuntimeEvent::GuestWaiting{request}}},
        {"guest connected", {LinkRuntimeEvent::GuestConnected{request, linkSampleID(7), 7200s}}},
        {"guest ended", {LinkRuntimeEvent::GuestEnded{request}}},
        {"cleanup updated", {LinkRuntimeEvent::CleanupUpdated{request, LinkCleanupState::uncertain}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.event.requestID(), request);
    }
}

}  // namespace
}  // namespace vantely
