// The held mapping of a PCP or NAT-PMP grant: what its watcher makes of the
// client's events, the hand-over of the deletion to its release, and the
// journal around the release. Events are scripted; the session's client is
// idle, so a release asks it nothing that reaches a router.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Runtime/VirtualClock.hpp"
#include "PortMappingProviders/PCPHeldMapping.hpp"
#include "tests/PortMappingProviders/PCPProviderTesting.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::awaitOn;

/// An update as the tests compare it: the case, and a lease's endpoint.
std::string pcpHeldText(const HeldMappingUpdate& update) {
    if (const auto* changed = std::get_if<HeldMappingUpdate::Changed>(&update.value))
        return "changed " + changed->lease.externalAddress->description() + ":" +
               std::to_string(changed->lease.externalPort);
    // The flag stays in the text because it is what sets apart a loss the router has settled,
    // `lost(false)`, from one where the mapping may still exist there, `lost(true)`.
    if (const auto* lost = std::get_if<HeldMappingUpdate::Lost>(&update.value))
        return lost->routerMayHold ? "lost(true)" : "lost(false)";
    // Whatever is neither a change nor a loss reads as a suspension, so a further kind of update
    // would need a branch of its own above.
    return "suspended";
}

// Joins a real pool, session and journal to an event stream the test feeds itself. The watcher
// sees only what is yielded to `events_`, while a release still goes through the session's client
// and gives its use back to the pool. That lets a test choose both the order of events and the
// moment of the release.
class PCPHeldMappingTest : public ::testing::Test {
protected:
    // Takes the one use of the session that a later release gives back, which is why `users(key_)`
    // is empty after a single release. The result is dereferenced unchecked: the idle context has
    // a system interface, and without one the pool would hand out nothing.
    PCPHeldMappingTest() {
        auto acquired = awaitOn(peer_.executor(), pool_->acquire(testing::pcpIdleContext()));
        key_ = acquired->first;
        session_ = acquired->second;
    }
    /// Ends the watcher and the idle client's event pump.
    ~PCPHeldMappingTest() override {
        // Some tests have already finished the stream or shut the client down, so both calls here
        // may be repeats. Tests that never release depend on them to end what still runs on the
        // peer's thread.
        events_.finish();
        awaitOn(peer_.executor(), session_->client()->shutdown(1s));
    }

    /// The record installed with a grant of 40001 for 3600 s, begun in the journal.
    JournalRecord installedRecord() {
        auto context = testing::pcpIdleContext();
        auto record = JournalRecord::intended(UUID::random(), MappingID(1), context.fingerprint,
                                              context.domainOf({TransportProtocol::udp, 40001, AddressFamily::ipv4}),
                                              ProviderOwnership::pcp(PCPVersion::v2, PCPNonce::random()), 40001, 3600,
                                              context.generation, JournalDate::now());
        // `intended` gives a record without a grant, so state and grant are set by hand before
        // `begin`. The journal thus starts with a mapping already in place, and a release has a
        // state to move away from.
        record.state = JournalRecord::State::installed;
        record.granted = JournalRecord::Granted{40001, 3600};
        awaitOn(peer_.executor(), journal_.journal->begin(record));
        return record;
    }
    // Grant and record are passed separately and are not checked against each other. `events_`
    // stands where the client's own mapping stream would be, and the generation is the one
    // `pcpIdleContext` uses by default.
    std::shared_ptr<PCPHeldMapping> hold(const JournalRecord& record, const MappingGrant& grant) {
        return std::make_shared<PCPHeldMapping>(grant, record, events_, session_, key_, pool_, journal_.journal,
                                                NetworkGeneration(1));
    }
    /// Makes the client know mapping 1, so that its release returns normally.
    void addToClient() {
        awaitOn(peer_.executor(), session_->client()->add(DesiredMapping(MappingID(1), TransportProtocol::udp, 40001,
                                                                         40001, 3600, PCPNonce::random(), false)));
    }
    // Empty once the record is gone from the journal, which is how the tests recognise a completed
    // removal.
    std::optional<JournalRecord> stored(const UUID& operation) {
        return awaitOn(peer_.executor(), journal_.journal->record(operation));
    }
    /// Starts releasing `held`, a hold of `record`, and waits until its
    /// clean-up is journaled, which comes before the router is asked.
    runtime::Task<RemovalOutcome> releaseUntilAsking(const std::shared_ptr<PCPHeldMapping>& held,
                                                     const JournalRecord& record) {
        // Runs on the peer's thread, so the test's thread stays free to yield an event or cancel
        // while the release waits for the deletion's outcome.
        auto release = runtime::spawn(peer_.executor(), held->release(journal_.journal));
        // Without this wait, an event yielded next could reach the watcher before the release had
        // begun, which is the case of a remembered deletion instead. The dereference needs the
        // record to exist at each poll, and it does as long as no outcome has been delivered.
        EXPECT_TRUE(
            testing::eventually([&] { return stored(record.operation)->state != JournalRecord::State::installed; }));
        return release;
    }

    // The order of these members matters: the pool's initialiser uses the thread's executor and
    // the clock, so both must be declared before it. Being first, the thread is also destroyed
    // last, after the pool, session and stream that work on it.
    testing::PeerThread peer_;
    runtime::VirtualClock clock_;
    std::shared_ptr<PCPClientPool> pool_ = std::make_shared<PCPClientPool>(
        PCPClientPool::Environment{peer_.executor(), clock_.clock()}, PCPClientPool::liveConfiguration());
    PCPClientPool::Key key_;
    std::shared_ptr<PCPClientPool::Session> session_;
    testing::PCPTestJournal journal_;
    runtime::AsyncStream<MappingEvent> events_;
};

struct PCPWatchCase {
    const char* label;
    std::vector<MappingEvent> events;
    /// The updates, the last always the loss when the client's events end.
    std::vector<std::string> updates;
    // The grant the record must hold once the updates have ended, whether or not an update
    // announced it.
    JournalRecord::Granted journaled;
};

class PCPHeldMappingWatchTest : public PCPHeldMappingTest, public ::testing::WithParamInterface<PCPWatchCase> {};

TEST_P(PCPHeldMappingWatchTest, ReportsWhatTheEventsMean) {
    const auto record = installedRecord();
    auto held = hold(record, testing::pcpTestGrant(40001, 3600));
    for (const auto& event : GetParam().events) events_.yield(event);
    // Finishing the stream makes the watcher report its closing loss and end the updates, and
    // without that end the drain below would never return.
    events_.finish();
    std::vector<std::string> updates;
    for (const auto& update : testing::pcpDrain(peer_.executor(), held->updates()))
        updates.push_back(pcpHeldText(update));
    EXPECT_EQ(updates, GetParam().updates);
    // Read only after the drain: a silent refresh yields no update, so the end of the updates is
    // the only sign that its event has been handled.
    auto journaled = stored(record.operation);
    ASSERT_TRUE(journaled);
    EXPECT_EQ(journaled->granted, GetParam().journaled);
}

// Each case starts from 40001 for 3600 s. A new grant of 40001 for 7200 s alters only the journal,
// but after an expiry even the same endpoint is announced as changed, because the mapping had been
// suspended. A retry adds no update, so three events give two updates plus the closing loss. An
// unconfirmed mapping gives `lost(true)` twice, once for the event and once for the end.
INSTANTIATE_TEST_SUITE_P(Cases, PCPHeldMappingWatchTest,
                         ::testing::Values(PCPWatchCase{"SameEndpointWithANewLifetimeRefreshesSilently",
                                                        {testing::pcpGranted(40001, 7200)},
                                                        {"lost(true)"},
                                                        {40001, 7200}},
                                           PCPWatchCase{"ChangedAfterExpired",
                                                        {testing::pcpExpired, testing::pcpGranted(40001, 3600)},
                                                        {"suspended", "changed 192.0.1.2:40001", "lost(true)"},
                                                        {40001, 3600}},
                                           PCPWatchCase{
                                               "FailedThenAGrantOnAnotherPort",
                                               {testing::pcpFailed(MappingFailure::ServerUnresponsive{}, false),
                                                testing::pcpRetrying, testing::pcpChanged(40002, 3600)},
                                               {"lost(false)", "changed 192.0.1.2:40002", "lost(true)"},
                                               {40002, 3600}},
                                           PCPWatchCase{"UnconfirmedIsLostWithTheRouterMaybeHoldingIt",
                                                        {testing::pcpUnconfirmed},
                                                        {"lost(true)", "lost(true)"},
                                                        {40001, 3600}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PCPHeldMappingTest, TheLeaseOfANATPMPGrantWithoutAddressHasNeitherAddressNorUpstream) {
    const auto record = installedRecord();
    // The record names PCP as owner while the grant is NAT-PMP, so the provider expected below can
    // only come from the grant.
    auto held = hold(record, testing::pcpTestGrant(40001, 3600, WireProtocol::natPMP(), std::nullopt));
    EXPECT_EQ(held->lease().provider, ProviderKind{ProviderKind::NATPMP{}});
    EXPECT_EQ(held->lease().externalAddress, std::nullopt);
    EXPECT_EQ(held->lease().upstream, std::nullopt);
    EXPECT_EQ(held->lease().grantedLifetime, 3600u);
    EXPECT_EQ(held->operation(), record.operation);
    events_.finish();
}

TEST_F(PCPHeldMappingTest, ADeletionReportedBeforeReleaseIsRemembered) {
    addToClient();
    const auto record = installedRecord();
    auto held = hold(record, testing::pcpTestGrant(40001, 3600));
    events_.yield(testing::pcpDeleted(DeletionOutcome::Confirmed{}));
    // The deletion ends the updates without a loss, although `events_` is not finished. Draining
    // also makes sure the watcher has taken the outcome before the release asks for it.
    EXPECT_EQ(testing::pcpDrain(peer_.executor(), held->updates()), std::vector<HeldMappingUpdate>{});
    EXPECT_EQ(awaitOn(peer_.executor(), held->release(journal_.journal)), RemovalOutcome::removed());
    EXPECT_EQ(stored(record.operation), std::nullopt);
    EXPECT_EQ(awaitOn(peer_.executor(), pool_->users(key_)), std::nullopt);
}

TEST_F(PCPHeldMappingTest, AClientThatRefusesTheReleaseLeavesItUnconfirmedWhateverWasReported) {
    const auto record = installedRecord();
    auto held = hold(record, testing::pcpTestGrant(40001, 3600));
    events_.yield(testing::pcpDeleted(DeletionOutcome::Confirmed{}));
    // With the client shut down, the release cannot ask for the deletion. There is no drain before
    // it, as the result must be the same whether or not the watcher has already seen the
    // confirmation.
    awaitOn(peer_.executor(), session_->client()->shutdown(1s));
    EXPECT_EQ(awaitOn(peer_.executor(), held->release(journal_.journal)), RemovalOutcome::unconfirmed());
    auto kept = stored(record.operation);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->state, JournalRecord::State::cleanupPending);
    EXPECT_EQ(kept->expiryBound, std::nullopt);
}

TEST_F(PCPHeldMappingTest, ADeletionReportedAsExpiringLeavesTheRecordBoundedByThatDate) {
    addToClient();
    const auto record = installedRecord();
    auto held = hold(record, testing::pcpTestGrant(40001, 3600));
    auto release = releaseUntilAsking(held, record);
    // Taken before the event, since the bound is worked out from the journal's date when the event
    // is handled. The virtual clock stands still meanwhile, so the bound lies 600 s ahead plus the
    // real time spent, for which 5 s are allowed.
    const JournalDate before = JournalDate::now();
    events_.yield(testing::pcpDeleted(DeletionOutcome::ExpiresBy{clock_.now() + 600s}));
    const auto outcome = awaitOn(peer_.executor(), release.value());
    const auto* expires = std::get_if<RemovalOutcome::ExpiresBy>(&outcome.value);
    ASSERT_NE(expires, nullptr);
    EXPECT_NEAR(before.secondsUntil(expires->bound), 600.0, 5.0);
    auto kept = stored(record.operation);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->state, JournalRecord::State::cleanupPending);
    // Compared exactly: the date reported and the date journaled must be one value, not two
    // separate conversions.
    EXPECT_EQ(kept->expiryBound, expires->bound);
}

// As the coordinator's stop cancels a release: the router's answer is no
// longer awaited, but the session use goes back, or the client would go on
// renewing with its channel open for as long as the pool lives.
TEST_F(PCPHeldMappingTest, ACancelledReleaseGivesTheSessionUseBackAndLeavesTheDeletionUnconfirmed) {
    addToClient();
    const auto record = installedRecord();
    auto held = hold(record, testing::pcpTestGrant(40001, 3600));
    // No deletion is ever reported.
    auto release = releaseUntilAsking(held, record);
    release.cancel();
    // The cancelled task still ends with a value, so the release has to catch the cancellation and
    // finish its clean-up rather than let it through.
    EXPECT_EQ(awaitOn(peer_.executor(), release.value()), RemovalOutcome::unconfirmed());
    EXPECT_EQ(awaitOn(peer_.executor(), pool_->users(key_)), std::nullopt);
    auto kept = stored(record.operation);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->state, JournalRecord::State::cleanupPending);
    EXPECT_EQ(kept->expiryBound, std::nullopt);
}

// Both deliveries come before the wait, so the outcome must be stored, and the later one must not
// replace it.
TEST(PCPDeletionWaiterTest, TheFirstOfTwoOutcomesIsKept) {
    testing::PeerThread peer;
    DeletionWaiter waiter;
    waiter.deliver(RemovalOutcome::removed());
    waiter.deliver(RemovalOutcome::unconfirmed());
    EXPECT_EQ(awaitOn(peer.executor(), waiter.wait()), RemovalOutcome::removed());
}

TEST(PCPDeletionWaiterTest, AWaiterIsWokenByTheDelivery) {
    testing::PeerThread peer;
    auto waiter = std::make_shared<DeletionWaiter>();
    auto waiting = runtime::spawn(peer.executor(), [waiter]() { return waiter->wait(); });
    // The waiting coroutine may or may not have reached its wait by now, as it runs on another
    // thread. Either way the first delivery has to win.
    waiter->deliver(RemovalOutcome::unconfirmed());
    waiter->deliver(RemovalOutcome::removed());
    EXPECT_EQ(awaitOn(peer.executor(), waiting.value()), RemovalOutcome::unconfirmed());
}

TEST(PCPRemovalOutcomeTest, EachDeletionOutcomeHasItsRemoval) {
    runtime::VirtualClock clock;
    // A mapping that was never created leaves nothing at the router, so it counts as removed just
    // like a confirmed deletion.
    EXPECT_EQ(PCPHeldMapping::removalOutcome({DeletionOutcome::NotCreated{}}, clock.clock()),
              RemovalOutcome::removed());
    EXPECT_EQ(PCPHeldMapping::removalOutcome({DeletionOutcome::Confirmed{}}, clock.clock()), RemovalOutcome::removed());
    EXPECT_EQ(PCPHeldMapping::removalOutcome({DeletionOutcome::Unconfirmed{}}, clock.clock()),
              RemovalOutcome::unconfirmed());
    const JournalDate before = JournalDate::now();
    // The time left on the given clock is carried over to the journal's date: 3600 s and 250 ms
    // ahead becomes a bound about 3600.25 s after `before`, with 1 s allowed for the time between
    // the two readings.
    const auto expiring =
        PCPHeldMapping::removalOutcome({DeletionOutcome::ExpiresBy{clock.now() + 3600s + 250ms}}, clock.clock());
    const auto* expires = std::get_if<RemovalOutcome::ExpiresBy>(&expiring.value);
    ASSERT_NE(expires, nullptr);
    EXPECT_NEAR(before.secondsUntil(expires->bound), 3600.25, 1.0);
}

}  // namespace
}  // namespace vantely
