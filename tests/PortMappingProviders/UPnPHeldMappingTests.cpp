/*
 * Drives a UPnPHeldMapping, whose keeper sleeps, reads the router entry back or renews it, and
 * reports changes as a stream of updates. A manual clock wakes the keeper one sleep at a time, and
 * the scripted gateway logs each call with its second, so schedules can be compared exactly. The
 * stream closes only when the keeper ends, through a loss or a release; tests that collect the
 * remaining updates must bring about one of these first. The journal record is begun before the
 * mapping is held, because a release works on it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "PortMappingProviders/UPnPHeldMapping.hpp"
#include "PortMappingProviders/UPnPLease.hpp"
#include "PortMappingProviders/UPnPProviderTimings.hpp"
#include "tests/PortMappingProviders/UPnPTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

// Shared by the journal record and the held mapping, so that a release acts on the record that
// hold() began.
const UUID upnpHeldOperation = operationNumbered(0x0A000001);

// Seconds are counted from the clock's epoch and may be negative, which makes a lease that was
// verified before the test began.
runtime::ContinuousInstant upnpAt(std::chrono::duration<double> seconds) {
    return runtime::ContinuousInstant(std::chrono::duration_cast<runtime::Clock::duration>(seconds));
}

// The verification instant is where the lease starts to count, so moving it into the past brings
// the renewal nearer without a long run of sleeps.
UPnPMapping upnpMapping(std::uint32_t lease = 1800, runtime::ContinuousInstant verifiedAt = upnpAt(0s),
                        std::optional<ExternalAddressReport> address = reportOf("198.51.100.7")) {
    return UPnPMapping{upnpRecord(40000, lease), lease, verifiedAt, std::move(address)};
}

UPnPRenewal upnpRenewed(UPnPMapping mapping) {
    return UPnPRenewal{UPnPRenewal::Kind::renewed, std::move(mapping), {}, {}};
}

// For the kinds that bring no new mapping; a successful renewal is built by upnpRenewed.
UPnPRenewal upnpRenewalOf(UPnPRenewal::Kind kind) { return UPnPRenewal{kind, std::nullopt, {}, {}}; }

UPnPEntryCheck upnpCheckOf(UPnPEntryCheck::Kind kind) { return UPnPEntryCheck{kind, {}, {}}; }

// Only notDeleted gets a cause, here a timeout; the other kinds are complete without one.
UPnPDeletion upnpDeletionOf(UPnPDeletion::Kind kind) {
    UPnPDeletion deletion;
    deletion.kind = kind;
    if (kind == UPnPDeletion::Kind::notDeleted) {
        deletion.failure.kind = UPnPDeletionFailure::Kind::unreachable;
        deletion.failure.control = channelFailure(HTTPChannelReason::Kind::timedOut);
    }
    return deletion;
}

std::optional<UPnPRouterStatus> upnpConnected(std::optional<ExternalAddressReport> address = reportOf("198.51.100.7")) {
    return routerStatus("Connected", std::move(address));
}

HeldMappingUpdate upnpSuspended() { return {HeldMappingUpdate::Suspended{}}; }
// The flag tells whether an entry may still be on the router: true when its state could not be
// proved, false when it is known to be gone or to belong to another.
HeldMappingUpdate upnpLost(bool routerMayHold) { return {HeldMappingUpdate::Lost{routerMayHold}}; }

class UPnPHeldMappingTest : public UPnPProviderTest {
protected:
    // Leaves the journal as a successful attempt would, with an installed record that carries the
    // granted lease, and only then starts the holder.
    std::shared_ptr<UPnPHeldMapping> hold(UPnPMapping mapping) {
        JournalRecord record =
            JournalRecord::intended(upnpHeldOperation, MappingID(40000), homeFingerprint, homeDomain(),
                                    ProviderOwnership{ProviderOwnership::UPnPPortMapping{
                                        {"uuid:home-gateway", "http://192.168.1.1:5000/ctl/IPConn",
                                         "urn:schemas-upnp-org:service:WANIPConnection:2"},
                                        40000,
                                        "00c0ffee00c0ffee"}},
                                    40000, 1800, NetworkGeneration(1), journalStart());
        record.state = JournalRecord::State::installed;
        record.granted = JournalRecord::Granted{40000, mapping.grantedLease};
        await(journal_->begin(record));
        return std::make_shared<UPnPHeldMapping>(UPnPHeldMapping::Parameters{
            std::move(mapping), gateway_.functions(), upnpHeldOperation, homeDomain(), journal_, NetworkGeneration(1),
            UPnPProviderTimings::verification, environment()});
    }

    // The expected update is a whole lease, not just an address, so it is built from the same
    // mapping, network generation, domain and start time that the holder was given.
    HeldMappingUpdate changed(const UPnPMapping& mapping, std::optional<ExternalAddressReport> report) {
        return {HeldMappingUpdate::Changed{upnpLease(mapping, report, NetworkGeneration(1), homeDomain(), wallStart)}};
    }

    /// Every update until the stream ends.
    std::vector<HeldMappingUpdate> remainingUpdates(const UPnPHeldMapping& held) {
        // Returns only when the stream has ended, so calling it while the keeper still runs would
        // block the test.
        std::vector<HeldMappingUpdate> updates;
        while (auto update = await(held.updates().next())) updates.push_back(*update);
        return updates;
    }

    /// Ends the keeper by a release whose delete succeeds; the updates sent until then.
    std::vector<HeldMappingUpdate> releasedUpdates(UPnPHeldMapping& held) {
        // The release closes the stream, which is what allows the updates to be collected to the
        // end. The successful delete also removes the journal record.
        gateway_.deletions.answerRestWith(upnpDeletionOf(UPnPDeletion::Kind::deleted));
        EXPECT_EQ(await(held.release(journal_)), RemovalOutcome::removed());
        return remainingUpdates(held);
    }

    // Wakes the keeper count times and returns the length of each sleep in seconds. The wait at
    // the end makes it unsuitable for a wake after which the keeper ends, since no further sleep
    // would come.
    std::vector<double> wakes(int count) {
        std::vector<double> slept;
        for (int wake = 0; wake < count; ++wake) slept.push_back(std::chrono::duration<double>(wakeSleeper()).count());
        // The keeper is asleep again once it has acted on the last wake.
        sleepOnceAsleep();
        return slept;
    }
};

struct UPnPScheduleRow {
    std::string label;
    UPnPMapping mapping;
    std::vector<double> sleeps;
    std::vector<std::string> calls;
};

void PrintTo(const UPnPScheduleRow& row, std::ostream* out) { *out << row.label; }

// For 840 this gives 14 pairs, from check@60 and status@60 up to check@840 and status@840. The
// status follows the check within the same wake.
std::vector<std::string> upnpChecksEveryMinute(int until) {
    std::vector<std::string> calls;
    for (int at = 60; at <= until; at += 60) {
        calls.push_back("check@" + std::to_string(at));
        calls.push_back("status@" + std::to_string(at));
    }
    return calls;
}

// At 900 s the renewal takes the place of the read-back, so there is no check@900, but the status
// is still read after it.
std::vector<std::string> upnpLongLeaseCalls() {
    std::vector<std::string> calls = upnpChecksEveryMinute(840);
    calls.insert(calls.end(), {"renew@900", "status@900"});
    return calls;
}

class UPnPKeeperScheduleTest : public UPnPHeldMappingTest, public ::testing::WithParamInterface<UPnPScheduleRow> {};

TEST_P(UPnPKeeperScheduleTest, ReadsBackEveryVerificationIntervalAndRenewsAtHalfTheLease) {
    const auto& row = GetParam();
    gateway_.checks.answerRestWith(upnpCheckOf(UPnPEntryCheck::Kind::owned));
    gateway_.statuses.answerRestWith(upnpConnected());
    UPnPMapping renewed = row.mapping;
    // Dates the renewed mapping at the moment the renewal happens, for example 15 sleeps of 60 s
    // make 900 s, so that the new lease counts from there and not from the old verification.
    renewed.verifiedAt =
        upnpAt(std::chrono::duration<double>(std::accumulate(row.sleeps.begin(), row.sleeps.end(), 0.0)));
    gateway_.renewals.script({upnpRenewed(renewed)});
    auto held = hold(row.mapping);
    EXPECT_EQ(wakes(static_cast<int>(row.sleeps.size())), row.sleeps);
    EXPECT_EQ(gateway_.calls(), row.calls);
    // The address and the connection never change, so a whole cycle of read-backs and a renewal
    // must send nothing.
    EXPECT_EQ(releasedUpdates(*held), std::vector<HeldMappingUpdate>{}) << "a connected router at the same address";
    const auto records = journalRecords();
    EXPECT_TRUE(records.empty());
}

// Half of 1800 s is 900 s, reached in 15 sleeps of 60 s. Half of 40 s would be 20 s, but the
// keeper waits 30 s, and as this is shorter than the read-back interval no check comes first. A
// lease verified at -899.8 s is due at 0.2 s, yet the keeper sleeps a full second.
INSTANTIATE_TEST_SUITE_P(
    Leases, UPnPKeeperScheduleTest,
    ::testing::Values(
        UPnPScheduleRow{"LeaseOf1800sReadBackEvery60sRenewedAt900s", upnpMapping(1800), std::vector<double>(15, 60),
                        upnpLongLeaseCalls()},
        UPnPScheduleRow{"LeaseOf40sRenewedAfter30sNot20s", upnpMapping(40), {30}, {"renew@30", "status@30"}},
        UPnPScheduleRow{"RenewalDueIn200msWaits1s", upnpMapping(1800, upnpAt(-899.8s)), {1}, {"renew@1", "status@1"}}),
    [](const auto& info) { return info.param.label; });

/// A row of read-backs of a mapping of 1800 s verified at 0, one a minute.
struct UPnPRouterStateRow {
    std::string label;
    // One is used up by each wake. The renewal at 900 s is never reached, since the longest row
    // ends after five minutes.
    std::vector<UPnPEntryCheck::Kind> checks;
    // Read only after an owned check, so each row lists as many statuses as it has owned checks.
    std::vector<std::optional<UPnPRouterStatus>> statuses;
    /// The updates, each a suspension, a loss or a change to the external address given.
    std::vector<std::variant<HeldMappingUpdate, std::optional<ExternalAddressReport>>> updates;
    /// The keeper ends by itself (after a loss).
    bool ends = false;
};

void PrintTo(const UPnPRouterStateRow& row, std::ostream* out) { *out << row.label; }

class UPnPKeeperRouterStateTest : public UPnPHeldMappingTest,
                                  public ::testing::WithParamInterface<UPnPRouterStateRow> {};

// Wakes the keeper once per check and compares the complete stream, so an update sent twice fails
// the test just as a missing one does.
TEST_P(UPnPKeeperRouterStateTest, ReportsWhatTheReadBackAndTheStatusShow) {
    const auto& row = GetParam();
    std::vector<UPnPEntryCheck> checks;
    for (auto kind : row.checks) checks.push_back(upnpCheckOf(kind));
    gateway_.checks.script(checks);
    gateway_.statuses.script(row.statuses);
    const UPnPMapping mapping = upnpMapping();
    auto held = hold(mapping);
    std::vector<HeldMappingUpdate> expected;
    for (const auto& update : row.updates) {
        // A row cannot hold a finished Changed update, because that needs the mapping held by this
        // test; it gives the address alone, and the lease is built around it here.
        if (const auto* plain = std::get_if<HeldMappingUpdate>(&update)) {
            expected.push_back(*plain);
        } else {
            expected.push_back(changed(mapping, std::get<std::optional<ExternalAddressReport>>(update)));
        }
    }
    for (std::size_t check = 0; check < row.checks.size(); ++check) {
        // After a loss the keeper does not sleep again, so wakes(), which waits for the next
        // sleep, would hang. The clock is only moved past the last sleep.
        if (row.ends && check + 1 == row.checks.size()) {
            clock_.advance(sleepOnceAsleep());
        } else {
            wakes(1);
        }
    }
    const auto updates = row.ends ? remainingUpdates(*held) : releasedUpdates(*held);
    EXPECT_EQ(updates, expected);
    EXPECT_EQ(clock_.sleeperCount(), 0u);
}

using UC = UPnPEntryCheck::Kind;

INSTANTIATE_TEST_SUITE_P(
    ReadBacks, UPnPKeeperRouterStateTest,
    ::testing::Values(
        UPnPRouterStateRow{"ThreeUnknownSuspendOnceThenOwnedAndConnectedChanges",
                           {UC::unknown, UC::unknown, UC::unknown, UC::unknown, UC::owned},
                           {upnpConnected()},
                           {upnpSuspended(), std::optional<ExternalAddressReport>(reportOf("198.51.100.7"))}},
        UPnPRouterStateRow{"TwoUnknownThenOwnedSendNothing",
                           {UC::unknown, UC::unknown, UC::owned, UC::unknown, UC::unknown},
                           {upnpConnected()},
                           {}},
        UPnPRouterStateRow{"NotConnectedSuspendsOnceAndKeepsTheLastReport",
                           {UC::owned, UC::owned, UC::owned},
                           {routerStatus("Disconnected", reportOf("203.0.113.9")),
                            routerStatus("PendingDisconnect", std::nullopt), upnpConnected(std::nullopt)},
                           {upnpSuspended(), std::optional<ExternalAddressReport>(reportOf("198.51.100.7"))}},
        UPnPRouterStateRow{"UpCountsAsConnected", {UC::owned}, {routerStatus("Up", reportOf("198.51.100.7"))}, {}},
        UPnPRouterStateRow{"NewExternalAddressChangesOnce",
                           {UC::owned, UC::owned},
                           {upnpConnected(reportOf("203.0.113.9")), upnpConnected(reportOf("203.0.113.9"))},
                           {std::optional<ExternalAddressReport>(reportOf("203.0.113.9"))}},
        UPnPRouterStateRow{"UnreadableStatusAfterAReadBackSendsNothing", {UC::owned}, {std::nullopt}, {}},
        UPnPRouterStateRow{"UnprovableEntryIsLostAndMayBeHeld", {UC::unprovable}, {}, {upnpLost(true)}, true},
        UPnPRouterStateRow{"ForeignEntryIsLost", {UC::foreign}, {}, {upnpLost(false)}, true},
        UPnPRouterStateRow{"AbsentEntryIsLost", {UC::absent}, {}, {upnpLost(false)}, true}),
    [](const auto& info) { return info.param.label; });

struct UPnPRenewalEndRow {
    std::string label;
    UPnPRenewal::Kind kind;
    HeldMappingUpdate update;
};

void PrintTo(const UPnPRenewalEndRow& row, std::ostream* out) { *out << row.label; }

class UPnPKeeperRenewalEndTest : public UPnPHeldMappingTest, public ::testing::WithParamInterface<UPnPRenewalEndRow> {};

// A lease of 40 s makes the first wake, at 30 s, the renewal itself. The call log then shows that
// the keeper stops there: no status is read and no read-back follows.
TEST_P(UPnPKeeperRenewalEndTest, ARenewalThatLosesTheMappingEndsTheKeeper) {
    gateway_.renewals.script({upnpRenewalOf(GetParam().kind)});
    auto held = hold(upnpMapping(40));
    clock_.advance(sleepOnceAsleep());
    EXPECT_EQ(remainingUpdates(*held), std::vector<HeldMappingUpdate>{GetParam().update});
    EXPECT_EQ(gateway_.calls(), std::vector<std::string>{"renew@30"});
}

// A lost entry is known to be gone, so the router holds nothing. After an uncertain renewal it may
// still hold the mapping, and the update must say so.
INSTANTIATE_TEST_SUITE_P(Renewals, UPnPKeeperRenewalEndTest,
                         ::testing::Values(UPnPRenewalEndRow{"Lost", UPnPRenewal::Kind::lost, upnpLost(false)},
                                           UPnPRenewalEndRow{"Uncertain", UPnPRenewal::Kind::uncertain,
                                                             upnpLost(true)}),
                         [](const auto& info) { return info.param.label; });

// The retries start at 900 s and fall at 905, 915, 935, 975 and 1035 s, then every 60 s. That puts
// one at 1755 and the next at 1815, the first past the lease's end at 1800, and likewise one at
// 3615, the first past 3600. Suspension and loss are decided at those retries, not at the exact
// limits.
TEST_F(UPnPHeldMappingTest, DeferredRenewalsRetryThenSuspendAtTheLeasesEndAndAreLostALeaseLater) {
    gateway_.checks.answerRestWith(upnpCheckOf(UPnPEntryCheck::Kind::owned));
    gateway_.statuses.answerRestWith(upnpConnected());
    gateway_.renewals.answerRestWith(upnpRenewalOf(UPnPRenewal::Kind::deferred));
    auto held = hold(upnpMapping(1800));
    EXPECT_EQ(wakes(15), std::vector<double>(15, 60)) << "read back until the renewal at 900 s";
    std::vector<double> retries;
    bool suspended = false;
    while (clock_.now() < upnpAt(3600s)) {
        // Wakes directly instead of through wakes(), because after the last retry the keeper ends
        // and does not sleep again.
        retries.push_back(std::chrono::duration<double>(wakeSleeper()).count());
        if (clock_.now() >= upnpAt(1800s) && !suspended) {
            EXPECT_EQ(clock_.now(), upnpAt(1815s)) << "the first deferred renewal past the lease's end";
            // Waits for the update here, while the keeper is still running, so that only the loss
            // is left in the stream at the end.
            EXPECT_EQ(await(held->updates().next()), upnpSuspended());
            suspended = true;
        }
    }
    EXPECT_EQ(clock_.now(), upnpAt(3615s)) << "the first deferred renewal 1800 s past the lease's end";
    EXPECT_EQ(std::vector<double>(retries.begin(), retries.begin() + 6), (std::vector<double>{5, 10, 20, 40, 60, 60}));
    EXPECT_EQ(remainingUpdates(*held), std::vector<HeldMappingUpdate>{upnpLost(true)});
    const auto records = journalRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, JournalRecord::State::installed) << "a lost mapping is retired by the coordinator";
}

// A record stays exactly when the removal is unconfirmed, so that a later cleanup can still find
// the entry.
struct UPnPReleaseRow {
    std::string label;
    UPnPDeletion::Kind deletion;
    RemovalOutcome outcome;
    /// The record left in the journal: none, or cleanupPending without a bound.
    bool recordStays;
};

void PrintTo(const UPnPReleaseRow& row, std::ostream* out) { *out << row.label; }

class UPnPReleaseTest : public UPnPHeldMappingTest, public ::testing::WithParamInterface<UPnPReleaseRow> {};

// Uses a fresh mapping on which nothing has happened yet, so the stream must end without a single
// update.
TEST_P(UPnPReleaseTest, ReleaseWhileTheKeeperSleepsEndsItAndDeletesJournalFirst) {
    const auto& row = GetParam();
    gateway_.deletions.script({upnpDeletionOf(row.deletion)});
    auto held = hold(upnpMapping(1800));
    // Makes sure the keeper has reached its first sleep, so that the release really has to
    // interrupt it.
    sleepOnceAsleep();
    EXPECT_EQ(await(held->release(journal_)), row.outcome);
    EXPECT_EQ(await(held->updates().next()), std::nullopt) << "the stream ends with the keeper";
    EXPECT_EQ(clock_.sleeperCount(), 0u);
    ASSERT_EQ(gateway_.removed().size(), 1u);
    // The request must carry the mapping's own record, since the router entry is identified by it.
    EXPECT_EQ(gateway_.removed()[0], upnpRecord());
    const auto records = journalRecords();
    if (!row.recordStays) {
        EXPECT_TRUE(records.empty());
        return;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, JournalRecord::State::cleanupPending);
    EXPECT_EQ(records[0].expiryBound, std::nullopt);
}

// An entry owned by someone else counts as removed, because ours is no longer there. An
// unreachable router and an entry whose owner cannot be proved are both unconfirmed and keep the
// record.
INSTANTIATE_TEST_SUITE_P(
    Deletions, UPnPReleaseTest,
    ::testing::Values(
        UPnPReleaseRow{"Deleted", UPnPDeletion::Kind::deleted, RemovalOutcome::removed(), false},
        UPnPReleaseRow{"AlreadyAbsent", UPnPDeletion::Kind::alreadyAbsent, RemovalOutcome::removed(), false},
        UPnPReleaseRow{"NotOwned", UPnPDeletion::Kind::notOwned, RemovalOutcome::removed(), false},
        UPnPReleaseRow{"RouterUnreachable", UPnPDeletion::Kind::notDeleted, RemovalOutcome::unconfirmed(), true},
        UPnPReleaseRow{"Unprovable", UPnPDeletion::Kind::unprovable, RemovalOutcome::unconfirmed(), true}),
    [](const auto& info) { return info.param.label; });

// No deletion is scripted, so the call stays pending and the cancellation falls between the
// request and its answer. The release must still finish the record, or the journal would go on
// naming an entry that the router has already deleted.
TEST_F(UPnPHeldMappingTest, AReleaseCancelledWhileTheRouterDeletesStillFinishesTheRecord) {
    auto held = hold(upnpMapping(1800));
    sleepOnceAsleep();
    auto releasing = runtime::spawn(peer_.executor(), [&] { return held->release(journal_); });
    auto deletion = await(gateway_.deletions.pending().next());
    ASSERT_TRUE(deletion);
    releasing.cancel();
    deletion->resume(upnpDeletionOf(UPnPDeletion::Kind::deleted));
    EXPECT_EQ(awaitOn(peer_.executor(), releasing.value()), RemovalOutcome::removed());
    EXPECT_TRUE(journalRecords().empty());
}

}  // namespace
}  // namespace vantely::testing
