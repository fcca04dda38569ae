/*
 * Follows a mapping after its installation: heartbeats, later answers, release and the loss of the
 * last reference. While it is held, its request keeps running, a heartbeat refreshes the record's
 * updatedAt, and answers that change the mapping come out of updates(). Release stores a bound,
 * cancels the request and ends heartbeat and updates; dropping the object does the same but leaves
 * the journal alone. The tests set the wall clock before advancing the virtual one, because a beat
 * writes the wall time it finds on waking.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/PortMappingProviders/SystemNATAdapterTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

class SystemNATHeldMappingTest : public SystemNATAdapterTest {
protected:
    // Calls updates() anew each time and relies on it to go on where the last read stopped, not to
    // replay earlier updates. An empty result means that the updates have ended.
    std::optional<HeldMappingUpdate> nextUpdate(const std::shared_ptr<HeldMapping>& held) {
        return await(held->updates().next());
    }
    static HeldMappingUpdate changedOn(std::uint16_t externalPort, std::uint32_t lifetime,
                                       InternetAddress address = routerExternalAddress) {
        return {HeldMappingUpdate::Changed{MappingLease{
            ProviderKind{ProviderKind::SystemDNSSD{}}, NetworkGeneration(1), homeDomain(), address, externalPort,
            lifetime, std::chrono::system_clock::time_point(std::chrono::seconds(startOfTest)), std::nullopt}}};
    }
};

// The interval is half the granted lifetime in whole seconds, at most 1800 s: 7200 would give 3600
// and is capped, 61 gives 30.
TEST_F(SystemNATHeldMappingTest, TheHeartbeatFollowsTheGrantedLifetime) {
    struct HeartbeatCase {
        std::string label;
        std::uint32_t lifetime;
        runtime::Clock::duration interval;
    };
    const std::vector<HeartbeatCase> cases{{"two hours", 7200, 1800s},
                                           {"an hour", 3600, 1800s},
                                           {"two minutes", 120, 60s},
                                           {"61 s", 61, 30s},
                                           {"one minute", 60, 30s}};
    for (const auto& testCase : cases) {
        auto held = install(testCase.lifetime);
        EXPECT_EQ(sleepOnceAsleep(), testCase.interval) << testCase.label;
        for (std::int64_t beat = 1; beat <= 2; ++beat) {
            // Each beat gets its own wall time, 1000 s apart, so a match proves that this beat
            // wrote the record and not the one before.
            setWall(startOfTest + beat * 1000);
            clock_.advance(testCase.interval);
            EXPECT_TRUE(eventually([&] { return onlyRecord().updatedAt == journalNow(); }))
                << testCase.label << ": beat " << beat;
            EXPECT_EQ(sleepOnceAsleep(), testCase.interval) << testCase.label << ": beat " << beat;
        }
        await(held->release(journal_));
        await(journal_->finish(held->operation()));
        setWall(startOfTest);
    }
}

TEST_F(SystemNATHeldMappingTest, AConfiguredHeartbeatIntervalWins) {
    // Set before the install, whose heartbeat uses it. The granted 7200 s alone would give 1800 s.
    adapter_->heartbeatInterval = 45s;
    auto held = install(7200);
    EXPECT_EQ(sleepOnceAsleep(), 45s);
    await(held->release(journal_));
}

TEST_F(SystemNATHeldMappingTest, AHeartbeatThatCannotBeJournaledTriesAgainNextTime) {
    auto held = install(120);
    sleepOnceAsleep();
    store_->failSaves(true);
    setWall(startOfTest + 60);
    clock_.advance(60s);
    // The new sleep shows that the failed beat is over and that the loop goes on. Saves may be
    // allowed again only after this, or the same beat could still succeed.
    EXPECT_EQ(sleepOnceAsleep(), 60s);
    EXPECT_EQ(onlyRecord().updatedAt, journalDate(startOfTest));
    store_->failSaves(false);
    setWall(startOfTest + 120);
    clock_.advance(60s);
    EXPECT_TRUE(eventually([&] { return onlyRecord().updatedAt == journalNow(); }));
    await(held->release(journal_));
}

// The first reply changes only the lifetime and must produce nothing, so the first update read is
// the one for port 51001, which also brings the 1800 s. Its code -65558 adds no upstream
// translation, as the address is public.
TEST_F(SystemNATHeldMappingTest, ReportsANewPortButNotANewLifetime) {
    auto held = install(3600, 51000);
    service_->deliver(natReply(routerExternalAddress, 51000, 1800));
    service_->deliver(natReply(routerExternalAddress, 51001, 1800, -65558));
    EXPECT_EQ(nextUpdate(held), changedOn(51001, 1800));
    EXPECT_EQ(held->lease().externalPort, 51000) << "the lease stays the installed one";
    const InternetAddress otherAddress(192, 0, 1, 3);
    // The port stays 51001, so the new address alone must cause this update.
    service_->deliver(natReply(otherAddress, 51001, 1800));
    EXPECT_EQ(nextUpdate(held), changedOn(51001, 1800, otherAddress));
    await(held->release(journal_));
    EXPECT_EQ(nextUpdate(held), std::nullopt);
}

// Lost is the last update whatever the code, even one after which the service keeps the request.
// The record is still installed then, so the holder has to call release to give it a bound.
TEST_F(SystemNATHeldMappingTest, AnAnswerWithoutAMappingIsLostAndEndsTheUpdates) {
    struct LossCase {
        std::string label;
        NATPortMappingReply reply;
    };
    const std::vector<LossCase> cases{
        {"no mapping", natReply(InternetAddress::anyIPv4, 0, 0)},
        {"directly reachable", natReply(routerExternalAddress, 40000, 0)},
        {"a failure that keeps the request", natReply(InternetAddress::anyIPv4, 0, 0, -65537)},
        {"a failure that ends the request", natReply(InternetAddress::anyIPv4, 0, 0, -65563)},
    };
    for (const auto& testCase : cases) {
        auto held = install();
        service_->deliver(testCase.reply);
        EXPECT_EQ(nextUpdate(held), (HeldMappingUpdate{HeldMappingUpdate::Lost{true}})) << testCase.label;
        EXPECT_EQ(nextUpdate(held), std::nullopt) << testCase.label;
        EXPECT_EQ(onlyRecord().state, JournalRecord::State::installed) << testCase.label << ": the record stays";
        await(held->release(journal_));
        await(journal_->finish(held->operation()));
    }
}

// Release counts from the current wall time: 1'700'000'100 + 3600 + 60 = 1'700'003'760. The half
// lifetime that remove adds is absent, because the count starts now and not at an updatedAt that
// may be a heartbeat old.
TEST_F(SystemNATHeldMappingTest, ReleaseBoundsTheRecordThenEndsTheRequest) {
    auto held = install(3600);
    sleepOnceAsleep();
    setWall(startOfTest + 100);
    const auto outcome = await(held->release(journal_));
    const auto bound = journalDate(startOfTest + 100 + 3660);
    EXPECT_EQ(outcome, RemovalOutcome::expiresBy(bound));
    const auto record = onlyRecord();
    EXPECT_EQ(record.state, JournalRecord::State::cleanupPending);
    EXPECT_EQ(record.expiryBound, bound);
    EXPECT_EQ(service_->lastStart().running->cancelCalls(), 1);
    EXPECT_TRUE(eventually([&] { return clock_.sleeperCount() == 0; })) << "the heartbeat stops";
    EXPECT_EQ(nextUpdate(held), std::nullopt);
}

// The request is cancelled although the bound could not be stored; left running, it could keep the
// mapping alive past the bound that is reported.
TEST_F(SystemNATHeldMappingTest, ReleaseEndsTheRequestEvenWhenTheJournalFails) {
    auto held = install(3600);
    store_->failSaves(true);
    const auto outcome = await(held->release(journal_));
    EXPECT_EQ(outcome, RemovalOutcome::expiresBy(journalNow().advanced(3660)));
    EXPECT_EQ(onlyRecord().state, JournalRecord::State::installed);
    EXPECT_EQ(service_->lastStart().running->cancelCalls(), 1);
}

TEST_F(SystemNATHeldMappingTest, DroppingItEndsTheRequestAndWritesNothing) {
    auto held = install(3600);
    // Taken before the reset, as held cannot be asked afterwards. The updates must outlive the
    // mapping and report their end.
    const auto updates = held->updates();
    sleepOnceAsleep();
    // The last reference goes here and the request is cancelled before reset returns, so the next
    // check needs no eventually. The heartbeat may take a moment longer to stop.
    held.reset();
    EXPECT_EQ(service_->lastStart().running->cancelCalls(), 1);
    EXPECT_TRUE(eventually([&] { return clock_.sleeperCount() == 0; })) << "the heartbeat stops";
    EXPECT_EQ(await(updates.next()), std::nullopt);
    const auto record = onlyRecord();
    // Nothing marks the record without a release, so a bound has to be derived later from its
    // grant and updatedAt, as remove does.
    EXPECT_EQ(record.state, JournalRecord::State::installed);
    EXPECT_EQ(record.updatedAt, journalDate(startOfTest));
}

}  // namespace
}  // namespace vantely::testing
