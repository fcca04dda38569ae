/*
 * Checks the process-wide diagnostics recorder, whose static functions share one enabled flag, one
 * sink and two bounded histories. A recorded event goes to the installed sink whether or not the
 * histories are enabled. While they are enabled, an event of a setup stage also enters the setup
 * list, and one with relay counters enters the relay list, which holds one snapshot for each
 * attempt. Because this state outlives a test, sink and flag have to be put back before the next
 * one runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"

namespace vantely {
namespace {

using Event = AccessDiagnosticEvent;
using testing::RecordedEvents;

Event eventOf(Event::Stage stage, const UUID& attempt = UUID::random()) {
    return Event::make(attempt, stage, Event::Outcome::changed);
}

RelayTransportMetrics relayCounters(std::int64_t sentBytes) {
    RelayTransportMetrics metrics;
    metrics.protocolVersion = 3;
    metrics.windowChunks = 16;
    metrics.sentBytes = sentBytes;
    return metrics;
}

// The default stage, relayStream, is not a setup stage, so such an event reaches the relay list
// alone; passing a setup stage puts it in both lists.
Event relayEvent(const UUID& attempt, std::int64_t sentBytes, Event::Stage stage = Event::Stage::relayStream) {
    Event::Details details;
    details.relayMetrics = relayCounters(sentBytes);
    return Event::make(attempt, stage, Event::Outcome::changed, nullptr, details);
}

TEST(AccessDiagnostics, DisabledKeepsNothingButStillFeedsTheSink) {
    RecordedEvents recorded;
    AccessDiagnostics::record(eventOf(Event::Stage::traversal));
    // This one has counters, so each of the two lists is offered an event it would keep if the
    // history were enabled.
    AccessDiagnostics::record(relayEvent(UUID::random(), 1));
    EXPECT_TRUE(AccessDiagnostics::setupSnapshots().empty());
    EXPECT_TRUE(AccessDiagnostics::relaySnapshots().empty());
    EXPECT_EQ(recorded.events().size(), 2u);
}

// Tries the flag and the sink one at a time. The first check needs both to be off, so a sink left
// installed by another test would fail here.
TEST(AccessDiagnostics, IsActiveWhileTheHistoryIsEnabledOrASinkIsInstalled) {
    EXPECT_FALSE(AccessDiagnostics::isActive());
    AccessDiagnostics::setEnabled(true);
    EXPECT_TRUE(AccessDiagnostics::isActive());
    AccessDiagnostics::setEnabled(false);
    EXPECT_FALSE(AccessDiagnostics::isActive());
    {
        RecordedEvents recorded;
        EXPECT_TRUE(AccessDiagnostics::isActive());
    }
    EXPECT_FALSE(AccessDiagnostics::isActive());
}

TEST(AccessDiagnostics, KeepsOnlyTheSevenSetupStages) {
    RecordedEvents recorded;
    AccessDiagnostics::setEnabled(true);
    std::vector<Event::Stage> kept;
    for (std::size_t i = 0; i < caseCount<Event::Stage>(); ++i) {
        auto stage = Event::Stage(i);
        AccessDiagnostics::record(eventOf(stage));
        // kept is built from isSetupStage and then compared with both the fixed list and the
        // snapshots, so the predicate and what record stores must agree.
        if (AccessDiagnostics::isSetupStage(stage)) kept.push_back(stage);
    }
    EXPECT_EQ(kept, (std::vector<Event::Stage>{Event::Stage::rendezvousRequest, Event::Stage::temporarySession,
                                               Event::Stage::peerConnection, Event::Stage::relayControl,
                                               Event::Stage::relayTunnel, Event::Stage::traversal,
                                               Event::Stage::routeAttempt}));
    auto snapshots = AccessDiagnostics::setupSnapshots();
    ASSERT_EQ(snapshots.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(snapshots[i].event.stage, kept[i]);
    EXPECT_EQ(recorded.events().size(), caseCount<Event::Stage>());
}

TEST(AccessDiagnostics, SetupHistoryDropsTheOldestBeyond256) {
    RecordedEvents recorded;
    AccessDiagnostics::setEnabled(true);
    std::vector<UUID> attempts;
    for (int i = 0; i < 257; ++i) {
        attempts.push_back(UUID::random());
        AccessDiagnostics::record(Event::make(attempts.back(), Event::Stage::routeAttempt, Event::Outcome::started));
    }
    auto snapshots = AccessDiagnostics::setupSnapshots();
    ASSERT_EQ(snapshots.size(), AccessDiagnostics::setupCapacity);
    // 257 events in 256 places push out just attempts[0], so the list now starts at attempts[1]
    // and ends at attempts[256].
    EXPECT_EQ(snapshots.front().event.attempt, attempts[1]);
    EXPECT_EQ(snapshots.back().event.attempt, attempts[256]);
}

TEST(AccessDiagnostics, KeepsTheNewestRelayCountersOfEachAttemptAtTheEnd) {
    RecordedEvents recorded;
    AccessDiagnostics::setEnabled(true);
    auto first = UUID::random();
    auto second = UUID::random();
    AccessDiagnostics::record(relayEvent(first, 1));
    AccessDiagnostics::record(relayEvent(second, 10));
    // A later event replaces its attempt's snapshot and moves it to the end: the order goes from
    // first, second to second, first.
    AccessDiagnostics::record(relayEvent(first, 2));
    AccessDiagnostics::record(relayEvent(first, 3, Event::Stage::relayTunnel));
    auto values = AccessDiagnostics::relaySnapshots();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].id, second);
    EXPECT_EQ(values[1].id, first);
    EXPECT_EQ(values[1].metrics.sentBytes, 3);
    // A setup-stage event with counters lands in both lists.
    EXPECT_EQ(AccessDiagnostics::setupSnapshots().size(), 1u);
}

TEST(AccessDiagnostics, RelayHistoryKeepsTheNewestSixteenAttempts) {
    RecordedEvents recorded;
    AccessDiagnostics::setEnabled(true);
    std::vector<UUID> attempts;
    for (int i = 0; i < 17; ++i) {
        attempts.push_back(UUID::random());
        AccessDiagnostics::record(relayEvent(attempts.back(), i));
    }
    auto values = AccessDiagnostics::relaySnapshots();
    ASSERT_EQ(values.size(), AccessDiagnostics::relayCapacity);
    EXPECT_EQ(values.front().id, attempts[1]);
    // An attempt already present replaces its own snapshot and no other.
    AccessDiagnostics::record(relayEvent(attempts[5], 99));
    values = AccessDiagnostics::relaySnapshots();
    ASSERT_EQ(values.size(), AccessDiagnostics::relayCapacity);
    // Still attempts[1]: the update took out the old entry of attempts[5] before adding the new
    // one at the end, so the list stayed at 16 and nothing else had to leave.
    EXPECT_EQ(values.front().id, attempts[1]);
    EXPECT_EQ(values.back().id, attempts[5]);
    EXPECT_EQ(values.back().metrics.sentBytes, 99);
}

TEST(AccessDiagnostics, SwitchingOffEmptiesBothLists) {
    RecordedEvents recorded;
    AccessDiagnostics::setEnabled(true);
    AccessDiagnostics::record(relayEvent(UUID::random(), 1, Event::Stage::traversal));
    // The event is in both lists at this point. They are read only after switching on again, which
    // shows that the entries were erased and not just hidden while off.
    AccessDiagnostics::setEnabled(false);
    AccessDiagnostics::setEnabled(true);
    EXPECT_TRUE(AccessDiagnostics::setupSnapshots().empty());
    EXPECT_TRUE(AccessDiagnostics::relaySnapshots().empty());
}

TEST(AccessDiagnostics, ASecondSinkReleasesTheFirst) {
    auto firstCalls = std::make_shared<int>(0);
    std::weak_ptr<int> firstAlive = firstCalls;
    // The move leaves the sink's closure as the sole owner of the counter, so firstAlive shows
    // when the recorder lets go of that closure.
    AccessDiagnostics::installSink([calls = std::move(firstCalls)](const Event&) { ++*calls; });
    AccessDiagnostics::record(eventOf(Event::Stage::identity));
    ASSERT_FALSE(firstAlive.expired());
    EXPECT_EQ(*firstAlive.lock(), 1);
    {
        RecordedEvents second;
        EXPECT_TRUE(firstAlive.expired());
        AccessDiagnostics::record(eventOf(Event::Stage::identity));
        EXPECT_EQ(second.events().size(), 1u);
    }
}

TEST(AccessDiagnostics, ASinkMayRecordFromInsideItself) {
    std::atomic<int> calls{0};
    AccessDiagnostics::setEnabled(true);
    // The sink calls back into record and setupSnapshots; if record kept a plain mutex locked
    // while it ran the sink, this would deadlock. The count stops the recursion: the first call
    // records once more and the second does not, giving 2 calls and 2 entries.
    AccessDiagnostics::installSink([&](const Event& event) {
        if (++calls == 1) AccessDiagnostics::record(eventOf(Event::Stage::traversal, event.attempt));
        AccessDiagnostics::setupSnapshots();
    });
    AccessDiagnostics::record(eventOf(Event::Stage::traversal));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(AccessDiagnostics::setupSnapshots().size(), 2u);
    // With no RecordedEvents in this test, it removes its own sink. The closure refers to the
    // local calls, and a sink left behind would use it after the test returns.
    AccessDiagnostics::installSink(nullptr);
    AccessDiagnostics::setEnabled(false);
}

// Writers, a reader and a toggler run at once. peerConnection is a setup stage and the events have
// counters, so each write can change both lists.
TEST(AccessDiagnostics, StaysBoundedUnderManyWritersAndReaders) {
    RecordedEvents recorded;
    AccessDiagnostics::setEnabled(true);
    constexpr int writers = 8;
    constexpr int eventsPerWriter = 400;
    std::atomic<bool> writing{true};
    std::atomic<bool> withinBounds{true};
    std::thread reader([&] {
        while (writing) {
            if (AccessDiagnostics::setupSnapshots().size() > AccessDiagnostics::setupCapacity ||
                AccessDiagnostics::relaySnapshots().size() > AccessDiagnostics::relayCapacity)
                withinBounds = false;
        }
    });
    // Switching the histories off and on must not cost the sink an event, so the total below is
    // still 8 * 400 = 3200.
    std::thread toggler([&] {
        for (int i = 0; i < 20 && writing; ++i) {
            AccessDiagnostics::setEnabled(false);
            AccessDiagnostics::setEnabled(true);
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([] {
            for (int i = 0; i < eventsPerWriter; ++i)
                AccessDiagnostics::record(relayEvent(UUID::random(), i, Event::Stage::peerConnection));
        });
    for (auto& thread : threads) thread.join();
    // Must come before reader.join(): the reader loops until this flag is false, so joining it
    // first would never return.
    writing = false;
    reader.join();
    toggler.join();
    EXPECT_TRUE(withinBounds);
    EXPECT_EQ(recorded.events().size(), std::size_t(writers * eventsPerWriter));
    EXPECT_LE(AccessDiagnostics::setupSnapshots().size(), AccessDiagnostics::setupCapacity);
    EXPECT_LE(AccessDiagnostics::relaySnapshots().size(), AccessDiagnostics::relayCapacity);
}

TEST(AccessDiagnostics, SinkSeesOneThreadsEventsInOrder) {
    RecordedEvents recorded;
    std::vector<UUID> attempts;
    for (int i = 0; i < 50; ++i) {
        attempts.push_back(UUID::random());
        AccessDiagnostics::record(eventOf(Event::Stage::hostSession, attempts.back()));
    }
    auto events = recorded.events();
    ASSERT_EQ(events.size(), attempts.size());
    for (std::size_t i = 0; i < attempts.size(); ++i) EXPECT_EQ(events[i].attempt, attempts[i]);
}

TEST(RelayDiagnosticSnapshot, CodesItsThreeKeys) {
    RelayDiagnosticSnapshot snapshot{UUID::random(),
                                     std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'250)),
                                     relayCounters(0)};
    auto json = coding::encode(snapshot);
    EXPECT_EQ(json.size(), 3u);
    // The time is coded in seconds since the epoch: 1'700'000'000'250 ms becomes 1'700'000'000.25.
    // A quarter is exact in binary, so the decoded snapshot can equal the original.
    EXPECT_DOUBLE_EQ(json["observedAt"].get<double>(), 1'700'000'000.25);
    EXPECT_EQ(coding::decode<RelayDiagnosticSnapshot>(json), snapshot);
    json.erase("observedAt");
    EXPECT_THROW(coding::decode<RelayDiagnosticSnapshot>(json), coding::DecodingError);
}

}  // namespace
}  // namespace vantely
